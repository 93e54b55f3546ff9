/*
 * Parses minisign public keys and signature files strictly, then verifies a file against them.
 * verifyMinisign drives the rest: it parses the key, then the signature, compares key ids, and
 * checks two Ed25519 signatures, one over the file or its hash and one over the first signature
 * plus the trusted comment. The timestamp is read from that comment only after both hold. Each
 * failure returns at once with its own fault and reason, so later steps can rely on the earlier
 * ones.
 */
#include "core/update/releasesignature.h"

#include "core/update/signcrypto.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace {

constexpr int KeyIdBytes = 8;
const QByteArray UntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray TrustedPrefix = QByteArrayLiteral("trusted comment: ");
const QByteArray TimestampField = QByteArrayLiteral("timestamp:");

// Standard base64 with padding, decoding to exactly `bytes` bytes. QByteArray::fromBase64
// skips what it does not understand, so the text is checked first, and re-encoding proves
// that no stray bits were dropped.
bool decodeBase64(const QByteArray &text, int bytes, QByteArray *out)
{
    // Padded base64 comes in groups of four: 42 bytes take 56 characters, 64 take 88 and 74 take
    // 100.
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
            || c == '/' || c == '=';
    });
    if (!alphabet)
        return false;
    *out = QByteArray::fromBase64(text);
    // "QR==" decodes to the single byte "A" just as "QQ==" does, but re-encodes as "QQ==", so only
    // the latter is accepted.
    return out->size() == bytes && out->toBase64() == text;
}

QList<QByteArray> splitLines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

QString keyIdToText(const QByteArray &id)
{
    // minisign prints the id as a little-endian number.
    QByteArray reversed(id.size(), '\0');
    std::reverse_copy(id.begin(), id.end(), reversed.begin());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

SignatureCheck refused(SignatureFault fault, const QString &reason)
{
    SignatureCheck check;
    check.fault = fault;
    check.reason = reason;
    return check;
}

}

QString MinisignPublicKey::keyIdText() const
{
    return keyIdToText(keyId);
}

bool parseMinisignPublicKey(const QByteArray &text, MinisignPublicKey *key, QString *reason)
{
    // Trimming removes the file's final line end, which would otherwise split off as an extra
    // empty line and fail the count below.
    QList<QByteArray> lines = splitLines(text.trimmed());
    if (lines.size() == 2 && lines.first().startsWith(UntrustedPrefix))
        lines.removeFirst();
    QByteArray decoded;
    // The evaluation order matters: the count is checked before first() is used, and the prefix is
    // looked at only after decoding gave the full 42 bytes.
    if (lines.size() != 1 || !decodeBase64(lines.first(), 2 + KeyIdBytes + SignCrypto::PublicKeyBytes, &decoded)
        || !decoded.startsWith("Ed")) {
        *reason = QStringLiteral("not a minisign Ed25519 public key");
        return false;
    }
    key->keyId = decoded.mid(2, KeyIdBytes);
    key->key = decoded.mid(2 + KeyIdBytes);
    return true;
}

bool parseMinisignSignature(const QByteArray &text, MinisignSignature *signature, QString *reason)
{
    if (text.size() > MaxSignatureBytes) {
        *reason = QStringLiteral("larger than %1 bytes").arg(MaxSignatureBytes);
        return false;
    }
    QList<QByteArray> lines = splitLines(text);
    // Text ending in a line end splits into a fifth, empty element. Only one is dropped, so a
    // further blank line still fails the count.
    if (lines.size() == 5 && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 4) {
        *reason = QStringLiteral("%1 lines instead of 4").arg(lines.size());
        return false;
    }
    if (!lines.at(0).startsWith(UntrustedPrefix)) {
        *reason = QStringLiteral("the first line is not an untrusted comment");
        return false;
    }
    QByteArray decoded;
    if (!decodeBase64(lines.at(1), 2 + KeyIdBytes + SignCrypto::SignatureBytes, &decoded)) {
        *reason = QStringLiteral("the signature line is not base64 of 74 bytes");
        return false;
    }
    const QByteArray algorithm = decoded.left(2);
    if (algorithm != "ED" && algorithm != "Ed") {
        *reason = QStringLiteral("unknown signature algorithm \"%1\"").arg(QString::fromLatin1(algorithm.toHex()));
        return false;
    }
    if (!lines.at(2).startsWith(TrustedPrefix)) {
        *reason = QStringLiteral("the third line is not a trusted comment");
        return false;
    }
    QByteArray global;
    if (!decodeBase64(lines.at(3), SignCrypto::SignatureBytes, &global)) {
        *reason = QStringLiteral("the global signature line is not base64 of 64 bytes");
        return false;
    }
    // The output is filled only after every check has passed, so a refused text leaves the
    // caller's structure untouched.
    signature->prehashed = algorithm == "ED";
    signature->keyId = decoded.mid(2, KeyIdBytes);
    signature->signature = decoded.mid(2 + KeyIdBytes);
    // The text after the prefix must stay byte for byte as it is, since the global signature
    // covers it; trimming or re-encoding it would break verification.
    signature->trustedComment = lines.at(2).mid(TrustedPrefix.size());
    signature->globalSignature = global;
    return true;
}

qint64 trustedTimestamp(const QByteArray &trustedComment)
{
    qint64 found = -1;
    const QList<QByteArray> fields = QByteArray(trustedComment).replace('\t', ' ').split(' ');
    for (const QByteArray &field : fields) {
        if (!field.startsWith(TimestampField))
            continue;
        // Accepted values are never negative, so found >= 0 means an earlier field was already
        // taken.
        if (found >= 0)
            return -1; // two timestamps: neither can be trusted to be the one meant
        const QByteArray digits = field.mid(TimestampField.size());
        // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the conversion cannot
        // overflow. Allowing digits only also refuses a sign.
        if (digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        found = digits.toLongLong();
    }
    return found;
}

SignatureCheck verifyMinisign(const QByteArray &file, const QByteArray &signatureText, const QByteArray &publicKeyText)
{
    using F = SignatureFault;
    if (!SignCrypto::signatureCryptoAvailable())
        return refused(F::NoCrypto, QStringLiteral("this build cannot verify signatures (no libsodium)"));
    MinisignPublicKey key;
    QString why;
    if (!parseMinisignPublicKey(publicKeyText, &key, &why))
        return refused(F::BadKey, QStringLiteral("the public key: ") + why);
    if (signatureText.isEmpty())
        return refused(F::Missing, QStringLiteral("no signature"));
    MinisignSignature sig;
    if (!parseMinisignSignature(signatureText, &sig, &why))
        return refused(F::Malformed, QStringLiteral("not a minisign signature: ") + why);
    // The id is just a label stored beside the signature; comparing it gives a clearer reason than
    // a failed verification, while the proof comes from the checks below.
    if (sig.keyId != key.keyId)
        return refused(F::ForeignKey, QStringLiteral("signed with key %1, expected key %2")
                                          .arg(keyIdToText(sig.keyId), key.keyIdText()));

    const QByteArray message = sig.prehashed ? SignCrypto::blake2b512(file) : file;
    // Even an empty file hashes to 64 bytes, so an empty hash means that hashing failed. In the
    // legacy form an empty message is simply an empty file.
    if (message.isEmpty() && sig.prehashed)
        return refused(F::NoCrypto, QStringLiteral("the file could not be hashed"));
    if (!SignCrypto::ed25519Verify(sig.signature, message, key.key))
        return refused(F::BadSignature, QStringLiteral("the signature does not match the file"));
    // Signing the first signature together with the comment ties the two: a comment copied from
    // another release's signature fails here, and its timestamp is never read.
    if (!SignCrypto::ed25519Verify(sig.globalSignature, sig.signature + sig.trustedComment, key.key))
        return refused(F::BadComment, QStringLiteral("the trusted comment was not signed with the key"));

    // Timestamp and comment are set only from here on; every refusal above leaves the timestamp at
    // -1.
    SignatureCheck check;
    check.trustedComment = QString::fromUtf8(sig.trustedComment);
    check.timestamp = trustedTimestamp(sig.trustedComment);
    if (check.timestamp < 0) {
        check.fault = F::NoTimestamp;
        check.reason = QStringLiteral("the trusted comment \"%1\" holds no timestamp:N").arg(check.trustedComment);
    }
    return check;
}
