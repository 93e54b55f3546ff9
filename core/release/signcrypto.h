#pragma once

#include <QByteArray>

// The two primitives a minisign signature needs, from libsodium. A build without libsodium
// has none of them: signatureCryptoAvailable() is then false and every check fails closed.
namespace SignCrypto {

constexpr int PublicKeyBytes = 32;
constexpr int SignatureBytes = 64;
constexpr int Blake2b512Bytes = 64;

bool signatureCryptoAvailable();

// Ed25519 verification of a detached signature; false for wrong lengths or without libsodium.
bool ed25519Verify(const QByteArray &signature, const QByteArray &message, const QByteArray &publicKey);

// Unkeyed BLAKE2b with a 64-byte output; empty without libsodium.
QByteArray blake2b512(const QByteArray &data);

// What signing a release needs beyond verifying one (the operators' tool only).
constexpr int SecretKeyBytes = 64;

// Unkeyed BLAKE2b of the given output length (16 to 64 bytes); empty without libsodium.
QByteArray blake2b(const QByteArray &data, int outputBytes);

// Ed25519 detached signature of message with a 64-byte secret key; empty on failure.
QByteArray ed25519Sign(const QByteArray &message, const QByteArray &secretKey);

// scrypt (salsa20/8, SHA-256) stretching password into outputBytes bytes with the given salt
// (32 bytes) and limits, as libsodium's crypto_pwhash_scryptsalsa208sha256 does; empty on
// failure (limits out of range, no memory, no libsodium).
QByteArray scryptSalsa208Sha256(const QByteArray &password, const QByteArray &salt, quint64 opsLimit,
                                quint64 memLimit, int outputBytes);

}
