// Windows: the system's CNG provider (bcrypt.dll). Each algorithm's provider is opened once and
// shared by every hash and thread, as CNG allows; a restart makes a new hash object on it.
#include "core/platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace Platform {

namespace {
BCRYPT_ALG_HANDLE openProvider(LPCWSTR algorithm)
{
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) < 0)
        h = nullptr;
    return h;
}

BCRYPT_ALG_HANDLE providerFor(Digest::Algorithm algorithm)
{
    static const BCRYPT_ALG_HANDLE md5 = openProvider(BCRYPT_MD5_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = openProvider(BCRYPT_SHA256_ALGORITHM);
    return algorithm == Digest::Algorithm::Md5 ? md5 : sha256;
}
}

struct Digest::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Digest::Digest(Algorithm algorithm) : algorithm(algorithm), d(new State)
{
    restart();
}

Digest::~Digest()
{
    if (d->hash)
        BCryptDestroyHash(d->hash);
}

void Digest::addData(const char *data, qint64 size)
{
    // BCryptHashData takes a 32-bit length.
    while (d->ok && size > 0) {
        const ULONG n = ULONG(qMin<qint64>(size, 1 << 30));
        d->ok = BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), n, 0) >= 0;
        data += n;
        size -= n;
    }
}

bool Digest::resultInto(char *out)
{
    const bool ok = d->ok && BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(out), ULONG(length()), 0) >= 0;
    d->ok = false;
    return ok;
}

void Digest::restart()
{
    if (d->hash) {
        BCryptDestroyHash(d->hash);
        d->hash = nullptr;
    }
    const BCRYPT_ALG_HANDLE provider = providerFor(algorithm);
    d->ok = provider && BCryptCreateHash(provider, &d->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

}
