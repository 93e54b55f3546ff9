// Built without libsodium: nothing verifies, so a signed release can never be accepted by mistake.
#include "core/update/signcrypto.h"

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

}
