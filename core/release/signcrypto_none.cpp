// Built without libsodium: nothing verifies, so a signed release can never be accepted by mistake.
#include "core/release/signcrypto.h"

namespace SignCrypto {

bool signatureCryptoAvailable()
{
    return false;
}

bool ed25519Verify(const QByteArray &, const QByteArray &, const QByteArray &)
{
    return false;
}

QByteArray blake2b512(const QByteArray &)
{
    return QByteArray();
}

QByteArray blake2b(const QByteArray &, int)
{
    return QByteArray();
}

QByteArray ed25519Sign(const QByteArray &, const QByteArray &)
{
    return QByteArray();
}

QByteArray scryptSalsa208Sha256(const QByteArray &, const QByteArray &, quint64, quint64, int)
{
    return QByteArray();
}

}
