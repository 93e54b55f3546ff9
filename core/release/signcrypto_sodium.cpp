// The primitives come straight from libsodium; sodium_init() is safe to call from any thread
// and as often as wanted, so each entry point makes sure of it.
#include "core/release/signcrypto.h"

#include <sodium.h>

#include <cstdint>

namespace SignCrypto {

// The header states these sizes without sodium.h. If the library's differ, the build stops here
// instead of handing it arrays of the wrong length.
static_assert(PublicKeyBytes == crypto_sign_ed25519_PUBLICKEYBYTES, "Ed25519 public key size");
static_assert(SignatureBytes == crypto_sign_ed25519_BYTES, "Ed25519 signature size");
static_assert(Blake2b512Bytes <= crypto_generichash_BYTES_MAX, "BLAKE2b output size");

bool signatureCryptoAvailable()
{
    // sodium_init() returns 0 the first time, 1 when it was already done and -1 on failure, so 1
    // must count as success.
    return sodium_init() >= 0;
}

bool ed25519Verify(const QByteArray &signature, const QByteArray &message, const QByteArray &publicKey)
{
    // libsodium gets bare pointers and reads 64 and 32 bytes from them whatever the arrays hold; a
    // shorter one would be read past its end.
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
    // The bytes start out undefined and are returned only after the hash has filled them.
    QByteArray out(Blake2b512Bytes, Qt::Uninitialized);
    if (crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                           reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                           nullptr, 0)
        != 0)
        return QByteArray();
    return out;
}

QByteArray blake2b(const QByteArray &data, int outputBytes)
{
    // The range is tested before the array is made and before the cast to size_t, where a negative
    // length would turn huge. The length also enters the hash itself: a 32-byte result is not the
    // first half of the 64-byte one.
    if (!signatureCryptoAvailable() || outputBytes < int(crypto_generichash_BYTES_MIN)
        || outputBytes > int(crypto_generichash_BYTES_MAX))
        return QByteArray();
    QByteArray out(outputBytes, Qt::Uninitialized);
    if (crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                           reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                           nullptr, 0)
        != 0)
        return QByteArray();
    return out;
}

QByteArray ed25519Sign(const QByteArray &message, const QByteArray &secretKey)
{
    static_assert(SecretKeyBytes == crypto_sign_ed25519_SECRETKEYBYTES, "Ed25519 secret key size");
    // libsodium's secret key is the 32-byte seed followed by the 32-byte public key; the seed
    // alone is refused.
    if (!signatureCryptoAvailable() || secretKey.size() != SecretKeyBytes)
        return QByteArray();
    QByteArray out(SignatureBytes, Qt::Uninitialized);
    // The null argument would receive the signature's length, which is fixed at 64 for Ed25519.
    if (crypto_sign_ed25519_detached(reinterpret_cast<unsigned char *>(out.data()), nullptr,
                                     reinterpret_cast<const unsigned char *>(message.constData()),
                                     static_cast<unsigned long long>(message.size()),
                                     reinterpret_cast<const unsigned char *>(secretKey.constData()))
        != 0)
        return QByteArray();
    return out;
}

QByteArray scryptSalsa208Sha256(const QByteArray &password, const QByteArray &salt, quint64 opsLimit,
                                quint64 memLimit, int outputBytes)
{
    // Where size_t has 32 bits, the cast below would cut a memLimit of 4294967297 down to 1 and
    // derive a different key with hardly any memory; such a limit is refused instead.
    if (!signatureCryptoAvailable() || salt.size() != int(crypto_pwhash_scryptsalsa208sha256_SALTBYTES)
        || outputBytes <= 0 || memLimit > SIZE_MAX)
        return QByteArray();
    QByteArray out(outputBytes, Qt::Uninitialized);
    // The password goes in with its length, so zero bytes inside it count.
    if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char *>(out.data()),
                                           static_cast<unsigned long long>(out.size()), password.constData(),
                                           static_cast<unsigned long long>(password.size()),
                                           reinterpret_cast<const unsigned char *>(salt.constData()),
                                           static_cast<unsigned long long>(opsLimit), size_t(memLimit))
        != 0)
        return QByteArray();
    return out;
}

}
