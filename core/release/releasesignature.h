#pragma once

#include "core/ownnames.h"

#include <QByteArray>
#include <QList>
#include <QString>

// minisign's formats (the signing tool operators use for releases), read strictly: anything
// that is not exactly what minisign writes is refused, with the reason, rather than guessed at.

using OwnNames::MaxSignatureBytes;

// A public key: "Ed", then its 8-byte id and the 32-byte Ed25519 key.
struct MinisignPublicKey
{
    QByteArray keyId; // 8 bytes, as stored
    QByteArray key;   // 32 bytes

    // The id as minisign prints it ("AF7DEB513C53C332").
    QString keyIdText() const;
};

// A parsed .minisig file.
struct MinisignSignature
{
    bool prehashed = true;    // "ED": signs BLAKE2b-512 of the file; "Ed" (legacy): the file itself
    QByteArray keyId;         // 8 bytes
    QByteArray signature;     // 64 bytes
    QByteArray trustedComment; // the text after "trusted comment: ", as signed
    QByteArray globalSignature; // 64 bytes, over signature + trustedComment
};

// Reads a public key from its base64 line or from the text of a .pub file (an "untrusted
// comment:" line, then that line). On failure returns false and says why in reason.
bool parseMinisignPublicKey(const QByteArray &text, MinisignPublicKey *key, QString *reason);

// Reads the keys a launcher may trust: one or more of the above, separated by ';' or line ends
// (a .pub file's "untrusted comment:" lines are skipped). Any one of them may sign a release,
// so that a key is rotated by a launcher that knows the old and the new one. On failure
// (nothing given, or one entry that is not a key) returns false and says why in reason.
bool parseMinisignPublicKeys(const QByteArray &text, QList<MinisignPublicKey> *keys, QString *reason);

// Reads a .minisig file: "untrusted comment: ..." line, base64 of algorithm + key id +
// signature, "trusted comment: ..." line, base64 of the global signature, an optional final
// line end. Lines may end in LF or CR LF. On failure returns false and says why in reason.
bool parseMinisignSignature(const QByteArray &text, MinisignSignature *signature, QString *reason);

// The N of the one "timestamp:N" field of a trusted comment (fields are separated by tabs or
// spaces); -1 when there is none, more than one, or N is not a decimal number that fits.
qint64 trustedTimestamp(const QByteArray &trustedComment);

// The N of an "expires:N" field of a trusted comment (Unix seconds, UTC), in *expires; -1 when
// there is none. False when the field is there but not one decimal number that fits, or twice:
// an expiry that cannot be read must not read as "never".
bool trustedExpiry(const QByteArray &trustedComment, qint64 *expires);

// Which check a signed file failed, in the order they are made.
enum class SignatureFault {
    None,
    NoCrypto,       // built without libsodium: nothing can be verified
    BadKey,         // the built-in key is not a minisign public key
    Missing,        // no signature file, or an empty one
    Malformed,      // not a minisign signature file (truncated, bad base64, wrong lengths, too large)
    ForeignKey,     // made with another key than the built-in one
    BadSignature,   // does not match the file: changed after signing, or another file's
    BadComment,     // the trusted comment is not the one that was signed
    NoTimestamp,    // the trusted comment holds no single "timestamp:N"
    BadExpiry,      // the trusted comment's "expires:" is malformed or given twice
    Expired,        // the release's signed expiry has passed
    Older,          // older than a release this game folder accepted before
    NotRecorded,    // the accepted timestamp could not be kept
};

struct SignatureCheck
{
    SignatureFault fault = SignatureFault::None;
    QString reason;         // one line for the trace; empty when accepted
    qint64 timestamp = -1;  // the signed timestamp, once the signature verified
    QString trustedComment; // once the signature verified
    qint64 expires = -1;    // the signed expiry (Unix seconds), once verified; -1: none

    bool accepted() const { return fault == SignatureFault::None; }
};

// Verifies that signatureText is a minisign signature of file made with one of the keys of
// publicKeyText (see parseMinisignPublicKeys) whose trusted comment holds a timestamp and at
// most one well-formed expiry. Checks neither rollback nor whether the expiry has passed.
SignatureCheck verifyMinisign(const QByteArray &file, const QByteArray &signatureText,
                              const QByteArray &publicKeyText);
