/*
 * Reads minisign keys and signature files and verifies a file against them. verifyMinisign parses
 * the keys, then the signature, picks the key the signature names, and checks first the signature
 * over the file, then the global signature over the trusted comment. Only after both does it read
 * timestamp and expiry, because until then the comment is text that anybody could have written. A
 * parser that fails gives its reason, which ends up in the refusal.
 */
#include "core/release/releasesignature.h"

#include "core/release/signcrypto.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Both base64 payloads begin with two algorithm letters and this id: a key is 2 + 8 + 32 = 42
// bytes, a signature 2 + 8 + 64 = 74.
constexpr int KeyIdBytes = 8;
const QByteArray UntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray TrustedPrefix = QByteArrayLiteral("trusted comment: ");
const QByteArray TimestampField = QByteArrayLiteral("timestamp:");
const QByteArray ExpiresField = QByteArrayLiteral("expires:");

// Standard base64 with padding, decoding to exactly `bytes` bytes. QByteArray::fromBase64
// skips what it does not understand, so the text is checked first, and re-encoding proves
// that no stray bits were dropped.
bool decodeBase64(const QByteArray &text, int bytes, QByteArray *out)
{
    // Padded base64 comes in groups of four characters: 42 bytes take 56 characters, 74 bytes take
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
    // "QQ==" and "QR==" both decode to "A", but only the first encodes back to itself, so each
    // value has a single accepted spelling.
    return out->size() == bytes && out->toBase64() == text;
}

QList<QByteArray> splitLines(const QByteArray &text)
{
    // split() keeps empty parts, so a text that ends in a line end yields an empty last line.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

QString keyIdToText(const QByteArray &id)
{
    // minisign prints the id as a little-endian number, without leading zeros.
    QByteArray reversed(id.size(), '\0');
    // The stored bytes 32 C3 53 3C 51 EB 7D AF become AF7DEB513C53C332.
    std::reverse_copy(id.begin(), id.end(), reversed.begin());
    QByteArray hex = reversed.toHex().toUpper();
    while (hex.size() > 1 && hex.startsWith('0'))
        hex.remove(0, 1);
    return QString::fromLatin1(hex);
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
    QList<QByteArray> lines = splitLines(text.trimmed());
    if (lines.size() == 2 && lines.first().startsWith(UntrustedPrefix))
        lines.removeFirst();
    QByteArray decoded;
    // Only "Ed" passes for a key; "ED" is a signature's mark for a prehashed file.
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
    // Tested before anything is split or decoded, so an oversized text costs no further work.
    if (text.size() > MaxSignatureBytes) {
        *reason = QStringLiteral("larger than %1 bytes").arg(MaxSignatureBytes);
        return false;
    }
    QList<QByteArray> lines = splitLines(text);
    // Four lines with a final line end split into five parts. A second blank line would make six,
    // which is refused.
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
    // These bytes may be unprintable, so the reason shows them as hex: "Ex" appears as 4578.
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
    // The output is filled only once all four lines have passed, so a failed parse leaves the
    // caller's object as it was.
    signature->prehashed = algorithm == "ED";
    signature->keyId = decoded.mid(2, KeyIdBytes);
    signature->signature = decoded.mid(2 + KeyIdBytes);
    // The text must not be trimmed: the global signature covers these exact bytes, and losing even
    // a trailing space would make it fail.
    signature->trustedComment = lines.at(2).mid(TrustedPrefix.size());
    signature->globalSignature = global;
    return true;
}

// The number of the one `name`N field of a trusted comment (fields are separated by tabs or
// spaces): -1 for none, -2 for one that is not a decimal number that fits, or for two.
static qint64 numberField(const QByteArray &trustedComment, const QByteArray &name)
{
    qint64 found = -1;
    // replace() changes the array it is called on, hence the copy. Doubled separators give empty
    // fields, which match no name.
    const QList<QByteArray> fields = QByteArray(trustedComment).replace('\t', ' ').split(' ');
    for (const QByteArray &field : fields) {
        if (!field.startsWith(name))
            continue;
        if (found >= 0)
            return -2; // two of them: neither can be trusted to be the one meant
        // Eighteen digits reach at most 999999999999999999, below the qint64 maximum of about
        // 9.2e18, so the conversion cannot overflow. Signs are refused along with every other
        // non-digit.
        const QByteArray digits = field.mid(name.size());
        if (digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -2;
        found = digits.toLongLong();
    }
    return found;
}

qint64 trustedTimestamp(const QByteArray &trustedComment)
{
    // None (-1) and unreadable (-2) both become -1, since a release without a usable timestamp is
    // refused either way. An expiry may be absent, so trustedExpiry keeps the two apart.
    return qMax<qint64>(numberField(trustedComment, TimestampField), -1);
}

bool trustedExpiry(const QByteArray &trustedComment, qint64 *expires)
{
    *expires = numberField(trustedComment, ExpiresField);
    // On false *expires holds -2, which is not a time and must not be used as one.
    return *expires >= -1;
}

bool parseMinisignPublicKeys(const QByteArray &text, QList<MinisignPublicKey> *keys, QString *reason)
{
    keys->clear();
    const QList<QByteArray> entries = QByteArray(text).replace(';', '\n').split('\n');
    for (const QByteArray &entry : entries) {
        const QByteArray line = entry.trimmed();
        // The line has been trimmed, so the prefix must be too: a comment line with nothing after
        // its colon has lost the space that ends the prefix.
        if (line.isEmpty() || line.startsWith(UntrustedPrefix.trimmed()))
            continue;
        MinisignPublicKey key;
        // One bad entry fails the whole list, although keys read before it are already in *keys.
        if (!parseMinisignPublicKey(line, &key, reason))
            return false;
        keys->append(key);
    }
    if (keys->isEmpty()) {
        *reason = QStringLiteral("no minisign public key given");
        return false;
    }
    return true;
}

SignatureCheck verifyMinisign(const QByteArray &file, const QByteArray &signatureText, const QByteArray &publicKeyText)
{
    using F = SignatureFault;
    if (!SignCrypto::signatureCryptoAvailable())
        return refused(F::NoCrypto, QStringLiteral("this build cannot verify signatures (no libsodium)"));
    QList<MinisignPublicKey> keys;
    QString why;
    if (!parseMinisignPublicKeys(publicKeyText, &keys, &why))
        return refused(F::BadKey, QStringLiteral("the public key: ") + why);
    if (signatureText.isEmpty())
        return refused(F::Missing, QStringLiteral("no signature"));
    MinisignSignature sig;
    if (!parseMinisignSignature(signatureText, &sig, &why))
        return refused(F::Malformed, QStringLiteral("not a minisign signature: ") + why);
    // The id only selects a key and proves nothing; the Ed25519 check below does that. If two keys
    // share an id, the first one listed is used.
    const auto match = std::find_if(keys.cbegin(), keys.cend(),
                                    [&sig](const MinisignPublicKey &k) { return k.keyId == sig.keyId; });
    if (match == keys.cend()) {
        QStringList known;
        for (const MinisignPublicKey &k : keys)
            known.append(k.keyIdText());
        return refused(F::ForeignKey, QStringLiteral("signed with key %1, expected key %2")
                                          .arg(keyIdToText(sig.keyId), known.join(QStringLiteral(" or "))));
    }
    const MinisignPublicKey &key = *match;

    const QByteArray message = sig.prehashed ? SignCrypto::blake2b512(file) : file;
    // A hash is 64 bytes long even for an empty file, so an empty one means hashing failed. A
    // legacy signature may cover an empty file, so that case goes on.
    if (message.isEmpty() && sig.prehashed)
        return refused(F::NoCrypto, QStringLiteral("the file could not be hashed"));
    if (!SignCrypto::ed25519Verify(sig.signature, message, key.key))
        return refused(F::BadSignature, QStringLiteral("the signature does not match the file"));
    // The signed bytes are the 64 signature bytes followed by the comment, which ties the two
    // together: a comment copied from another release's signature fails here.
    if (!SignCrypto::ed25519Verify(sig.globalSignature, sig.signature + sig.trustedComment, key.key))
        return refused(F::BadComment, QStringLiteral("the trusted comment was not signed with the key"));

    SignatureCheck check;
    check.trustedComment = QString::fromUtf8(sig.trustedComment);
    check.timestamp = trustedTimestamp(sig.trustedComment);
    // timestamp:0 passes. From here on a refusal still carries the verified comment, so the caller
    // must look at fault and not at which fields are filled.
    if (check.timestamp < 0) {
        check.fault = F::NoTimestamp;
        check.reason = QStringLiteral("the trusted comment \"%1\" holds no timestamp:N").arg(check.trustedComment);
    } else if (!trustedExpiry(sig.trustedComment, &check.expires)) {
        check.fault = F::BadExpiry;
        check.reason = QStringLiteral("the trusted comment \"%1\" holds no single expires:N").arg(check.trustedComment);
    }
    return check;
}
