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

}
