#pragma once

#include <QByteArray>
#include <QString>

// Signing a release in minisign's own formats, so that the real minisign -V and every
// launcher built with the matching public key accept what the operators' tool writes.

// A minisign secret key file (minisign -G), as read: still sealed when it has a password.
struct MinisignSecretKey
{
    QByteArray keyId;     // 8 bytes, as stored
    bool encrypted = false; // scrypt-sealed: unlock() needs the password
    QByteArray salt;      // 32 bytes, for scrypt
    quint64 opsLimit = 0;
    quint64 memLimit = 0;
    QByteArray sealed;    // key id, Ed25519 secret key and checksum (104 bytes), as stored
    QByteArray secretKey; // 64 bytes once unlocked

    bool isUnlocked() const { return secretKey.size() == 64; }
    // The public key's base64 line, as minisign writes it in the .pub file; empty until unlocked.
    QByteArray publicKeyLine() const;
    // The id as minisign prints it ("AF7DEB513C53C332").
    QString keyIdText() const;
};

// Reads the text of a secret key file: "untrusted comment: ..." line, then the base64 of the
// key. On failure returns false and says why in reason.
bool parseMinisignSecretKey(const QByteArray &text, MinisignSecretKey *key, QString *reason);

// Opens the key: with its password for a sealed key (ignored for one without), checking the key's
// own checksum, so that a wrong password is told apart from a broken file.
bool unlockMinisignSecretKey(MinisignSecretKey *key, const QByteArray &password, QString *reason);

// The text of a .minisig file for file, as "minisign -S" writes it: a pre-hashed (BLAKE2b-512)
// signature and a global signature over it and trustedComment. Empty when the key is not open.
QByteArray minisignSignature(const QByteArray &file, const MinisignSecretKey &key, const QByteArray &trustedComment);

// The trusted comment a release is signed with: "timestamp:<timestamp>", then, when expires is
// not negative, "expires:<expires>" (Unix seconds, UTC), then "file:<fileName>", tab-separated.
QByteArray releaseTrustedComment(qint64 timestamp, qint64 expires, const QString &fileName);

// The N of the one "expires:N" field of a trusted comment; -1 when there is none, -2 when there
// are several or N is not a decimal number that fits (launchers refuse such a release).
qint64 trustedExpiry(const QByteArray &trustedComment);

// A duration as operators write it: a whole number followed by d, h, m or s ("30d", "12h");
// false for anything else or for nothing at all.
bool parseDuration(const QString &text, qint64 *seconds);
