// Windows: the system's CNG provider (bcrypt.dll). Each algorithm's provider is opened once and
// shared by every hash and thread, as CNG allows.
#include "core/net/md5hash.h"

#include <windows.h>
#include <bcrypt.h>

namespace {
BCRYPT_ALG_HANDLE openProvider(LPCWSTR algorithm)
{
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) < 0)
        h = nullptr;
    return h;
}

BCRYPT_ALG_HANDLE providerFor(SystemHash::Algorithm algorithm)
{
    // The first call opens both providers, whichever algorithm it asks for, and a local static is
    // initialised once even when threads race here. A provider that failed to open stays null for
    // the life of the process.
    static const BCRYPT_ALG_HANDLE md5 = openProvider(BCRYPT_MD5_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = openProvider(BCRYPT_SHA256_ALGORITHM);
    return algorithm == SystemHash::Algorithm::Md5 ? md5 : sha256;
}
}

struct SystemHash::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG length = 0;
    bool ok = false;
};

SystemHash::SystemHash(Algorithm algorithm) : d(new State)
{
    const BCRYPT_ALG_HANDLE provider = providerFor(algorithm);
    d->length = algorithm == Algorithm::Md5 ? 16 : 32;
    // Without a provider hash stays null and ok false, so addData does nothing and result is
    // empty. The null buffer of size 0 leaves CNG to allocate the hash object.
    d->ok = provider && BCryptCreateHash(provider, &d->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

SystemHash::~SystemHash()
{
    if (d->hash)
        BCryptDestroyHash(d->hash);
}

void SystemHash::addData(const char *data, qint64 size)
{
    // BCryptHashData takes a 32-bit length.
    while (d->ok && size > 0) {
        // 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const ULONG n = ULONG(qMin<qint64>(size, 1 << 30));
        d->ok = BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), n, 0) >= 0;
        data += n;
        size -= n;
    }
}

QByteArray SystemHash::result()
{
    QByteArray digest(int(d->length), Qt::Uninitialized);
    if (!d->ok || BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(digest.data()), d->length, 0) < 0)
        return QByteArray();
    // A finished hash takes no more data, so a second result() is empty.
    d->ok = false;
    return digest;
}
