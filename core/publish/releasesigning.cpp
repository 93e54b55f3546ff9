/*
 * Reads a minisign secret key file, unlocks the key, signs with it, and writes and reads the
 * trusted comment that goes with a signature. parseMinisignSecretKey splits the decoded key into
 * its parts but leaves secretKey empty, even for a key without a password. unlockMinisignSecretKey
 * therefore has to run before publicKeyLine or minisignSignature, which give an empty result until
 * then. releaseTrustedComment builds a text for minisignSignature to sign, and trustedExpiry reads
 * the expiry back out of such a text.
 */
#include "core/publish/releasesigning.h"

#include "core/release/releasesignature.h"
#include "core/release/signcrypto.h"

#include <QList>

#include <algorithm>

namespace {

// minisign's secret key layout: algorithm "Ed", KDF "Sc" (scrypt) or two zero bytes (no
// password), checksum "B2", the KDF's salt and limits (little-endian), then the key number
// block it seals: key id, Ed25519 secret key, BLAKE2b-256 checksum.
constexpr int SaltBytes = 32;
constexpr int KeyIdBytes = 8;
constexpr int ChecksumBytes = 32;
constexpr int SealedBytes = KeyIdBytes + SignCrypto::SecretKeyBytes + ChecksumBytes;
// 6 + 32 + 16 + 104 = 158 bytes. The parser insists on exactly this size, which keeps its fixed
// offsets inside the data.
constexpr int KeyFileBytes = 2 + 2 + 2 + SaltBytes + 8 + 8 + SealedBytes;

quint64 littleEndian64(const QByteArray &bytes, int at)
{
    quint64 v = 0;
    // Goes from the last, most significant byte down: 00 10 and six zero bytes give 0x1000, or
    // 4096. The quint8 cast keeps a byte of 0x80 or more from spreading its sign over the higher
    // bits.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

QByteArray keyChecksum(const QByteArray &keyId, const QByteArray &secretKey)
{
    return SignCrypto::blake2b(QByteArray(QByteArrayLiteral("Ed") + keyId + secretKey), ChecksumBytes);
}

// Returns -1 both for a missing field and for a bad one; *several tells them apart, and is also
// set for a single malformed value.
qint64 decimalField(const QByteArray &trustedComment, const QByteArray &name, bool *several)
{
    qint64 found = -1;
    *several = false;
    for (const QByteArray &field : trustedComment.split('\t')) {
        if (!field.startsWith(name))
            continue;
        const QByteArray digits = field.mid(name.size());
        // Eighteen digits stay below the qint64 limit of about 9.2e18, so the conversion cannot
        // overflow. In "expires:5<tab>expires:6" the second field finds 5 already stored and
        // spoils the result.
        if (found != -1 || digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            *several = true;
            return -1;
        }
        found = digits.toLongLong();
    }
    return found;
}

}

QByteArray MinisignSecretKey::publicKeyLine() const
{
    if (!isUnlocked())
        return QByteArray();
    // The second half of an Ed25519 secret key is its public key.
    return QByteArray(QByteArrayLiteral("Ed") + keyId + secretKey.mid(32)).toBase64();
}

QString MinisignSecretKey::keyIdText() const
{
    // Borrows the public key's formatting, so both kinds of key show an id the same way.
    MinisignPublicKey key;
    key.keyId = keyId;
    return key.keyIdText();
}

bool parseMinisignSecretKey(const QByteArray &text, MinisignSecretKey *key, QString *reason)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    if (lines.size() < 2 || !lines.at(0).startsWith("untrusted comment:")) {
        *reason = QStringLiteral("not a minisign secret key file (no \"untrusted comment:\" line)");
        return false;
    }
    const QByteArray raw = QByteArray::fromBase64(lines.at(1));
    // fromBase64 skips characters outside its alphabet by default, so the bytes are encoded again
    // and compared to refuse a line with stray characters or missing padding.
    if (raw.size() != KeyFileBytes || raw.toBase64() != lines.at(1)) {
        *reason = QStringLiteral("not a minisign secret key file (its key line is not a key)");
        return false;
    }
    if (raw.left(2) != "Ed" || raw.mid(4, 2) != "B2") {
        *reason = QStringLiteral("not a minisign Ed25519 secret key");
        return false;
    }
    const QByteArray kdf = raw.mid(2, 2);
    if (kdf != "Sc" && kdf != QByteArray(2, '\0')) {
        *reason = QStringLiteral("the key is sealed in a way minisign does not write");
        return false;
    }
    // Filled in a local, so that a refused file leaves the caller's key as it was.
    MinisignSecretKey k;
    k.encrypted = kdf == "Sc";
    k.salt = raw.mid(6, SaltBytes);
    k.opsLimit = littleEndian64(raw, 6 + SaltBytes);
    k.memLimit = littleEndian64(raw, 6 + SaltBytes + 8);
    k.sealed = raw.mid(6 + SaltBytes + 16, SealedBytes);
    // In a key with a password the id is masked along with the rest of the block, so it stays
    // empty until unlocking.
    k.keyId = k.encrypted ? QByteArray() : k.sealed.left(KeyIdBytes);
    *key = k;
    return true;
}

bool unlockMinisignSecretKey(MinisignSecretKey *key, const QByteArray &password, QString *reason)
{
    // Works on a copy: sealed stays as read, and another password can be tried after a wrong one.
    QByteArray open = key->sealed;
    if (key->encrypted) {
        const QByteArray stream = SignCrypto::scryptSalsa208Sha256(password, key->salt, key->opsLimit,
                                                                   key->memLimit, SealedBytes);
        if (stream.size() != SealedBytes) {
            *reason = SignCrypto::signatureCryptoAvailable()
                          ? QStringLiteral("the key's password could not be stretched (its limits are out of range, or there is not enough memory)")
                          : QStringLiteral("this build cannot sign (no libsodium)");
            return false;
        }
        // The block was sealed by XOR with the scrypt stream, so the same XOR opens it. A wrong
        // password gives plausible-looking noise here, which the checksum below exposes.
        for (int i = 0; i < SealedBytes; ++i)
            open[i] = char(open.at(i) ^ stream.at(i));
    }
    const QByteArray keyId = open.left(KeyIdBytes);
    const QByteArray secretKey = open.mid(KeyIdBytes, SignCrypto::SecretKeyBytes);
    const QByteArray checksum = open.mid(KeyIdBytes + SignCrypto::SecretKeyBytes);
    // minisign -W leaves the checksum of a key without a password zero.
    const bool unchecked = !key->encrypted && checksum == QByteArray(ChecksumBytes, '\0');
    if (!unchecked && keyChecksum(keyId, secretKey) != checksum) {
        *reason = key->encrypted ? QStringLiteral("wrong password for the secret key")
                                 : QStringLiteral("the secret key file is damaged (its checksum does not match)");
        return false;
    }
    // Set only after the check, because isUnlocked() goes by the size of secretKey.
    key->keyId = keyId;
    key->secretKey = secretKey;
    return true;
}

QByteArray minisignSignature(const QByteArray &file, const MinisignSecretKey &key, const QByteArray &trustedComment)
{
    if (!key.isUnlocked())
        return QByteArray();
    const QByteArray signature = SignCrypto::ed25519Sign(SignCrypto::blake2b512(file), key.secretKey);
    // Covers the raw signature bytes followed by the comment without its "trusted comment: "
    // label, which ties the comment to this one signature.
    const QByteArray global = SignCrypto::ed25519Sign(signature + trustedComment, key.secretKey);
    if (signature.isEmpty() || global.isEmpty())
        return QByteArray();
    // "ED" in capitals marks a signature over the BLAKE2b-512 hash; "Ed" would tell a verifier
    // that the file itself was signed.
    return QByteArrayLiteral("untrusted comment: signature from pellwick-manifest, key ")
           + key.keyIdText().toLatin1() + '\n' + QByteArray(QByteArrayLiteral("ED") + key.keyId + signature).toBase64()
           + "\ntrusted comment: " + trustedComment + '\n' + global.toBase64() + '\n';
}

QByteArray releaseTrustedComment(qint64 timestamp, qint64 expires, const QString &fileName)
{
    QByteArray comment = "timestamp:" + QByteArray::number(timestamp);
    // Zero is written as a real expiry; a negative value leaves the field out.
    if (expires >= 0)
        comment += "\texpires:" + QByteArray::number(expires);
    return comment + "\tfile:" + fileName.toUtf8();
}

qint64 trustedExpiry(const QByteArray &trustedComment)
{
    bool bad = false;
    const qint64 n = decimalField(trustedComment, QByteArrayLiteral("expires:"), &bad);
    // Neither -1 nor -2 can come from a field, since a sign is not accepted as a digit.
    return bad ? -2 : n;
}

bool parseDuration(const QString &text, qint64 *seconds)
{
    const QString t = text.trimmed();
    if (t.size() < 2)
        return false;
    const QChar unit = t.back().toLower();
    const qint64 scale = unit == QLatin1Char('d') ? 86400 : unit == QLatin1Char('h') ? 3600
                       : unit == QLatin1Char('m') ? 60 : unit == QLatin1Char('s') ? 1 : 0;
    bool ok = false;
    // "30d" gives n = 30 and scale = 86400, so 2592000 seconds.
    const qint64 n = t.left(t.size() - 1).toLongLong(&ok, 10);
    // An unknown unit has scale 0 and has to be caught before the division. The limit is 100
    // years, 36500 for "d", and testing it before multiplying rules out an overflow.
    if (!scale || !ok || n <= 0 || n > 100LL * 365 * 86400 / scale)
        return false;
    *seconds = n * scale;
    return true;
}
