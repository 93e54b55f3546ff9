// The primitives come straight from libsodium; sodium_init() is safe to call from any thread
// and as often as wanted, so each entry point makes sure of it.
#include "core/update/signcrypto.h"

#include <sodium.h>

namespace SignCrypto {

// The header states these sizes without including libsodium, so a mismatch has to stop the build
// here.
static_assert(PublicKeyBytes == crypto_sign_ed25519_PUBLICKEYBYTES, "Ed25519 public key size");
static_assert(SignatureBytes == crypto_sign_ed25519_BYTES, "Ed25519 signature size");
static_assert(Blake2b512Bytes <= crypto_generichash_BYTES_MAX, "BLAKE2b output size");

bool signatureCryptoAvailable()
{
    // sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, so
    // both non-negative results count as ready.
    return sodium_init() >= 0;
}

bool ed25519Verify(const QByteArray &signature, const QByteArray &message, const QByteArray &publicKey)
{
    // libsodium takes the signature and key as bare pointers and reads fixed lengths from them, so
    // a shorter array would be read past its end.
    if (!signatureCryptoAvailable() || signature.size() != SignatureBytes || publicKey.size() != PublicKeyBytes)
        return false;
    return crypto_sign_ed25519_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                               reinterpret_cast<const unsigned char *>(message.constData()),
                                               static_cast<unsigned long long>(message.size()),
                                               reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

QByteArray blake2b512(const QByteArray &data)
{
    if (!signatureCryptoAvailable())
        return QByteArray();
    QByteArray out(Blake2b512Bytes, Qt::Uninitialized);
    // The output length is a parameter of BLAKE2b itself, so a shorter digest is not a prefix of
    // this one. The null key of length 0 selects unkeyed hashing.
    if (crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                           reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                           nullptr, 0)
        != 0)
        return QByteArray();
    return out;
}

}
