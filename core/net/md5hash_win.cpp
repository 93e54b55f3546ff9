// Windows: the system's CNG provider (bcrypt.dll). The algorithm provider is opened once and
// shared by every hash and thread, as CNG allows.
#include "core/net/md5hash.h"

#include <windows.h>
#include <bcrypt.h>

namespace {
BCRYPT_ALG_HANDLE md5Provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0)
            h = nullptr;
        return h;
    }();
    return provider;
}
}

struct Md5Hash::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Md5Hash::Md5Hash() : d(new State)
{
    const BCRYPT_ALG_HANDLE provider = md5Provider();
    d->ok = provider && BCryptCreateHash(provider, &d->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

Md5Hash::~Md5Hash()
{
    if (d->hash)
        BCryptDestroyHash(d->hash);
}

void Md5Hash::addData(const char *data, qint64 size)
{
    // BCryptHashData takes a 32-bit length.
    while (d->ok && size > 0) {
        const ULONG n = ULONG(qMin<qint64>(size, 1 << 30));
        d->ok = BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), n, 0) >= 0;
        data += n;
        size -= n;
    }
}

QByteArray Md5Hash::result()
{
    QByteArray digest(16, Qt::Uninitialized);
    if (!d->ok || BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(digest.data()), 16, 0) < 0)
        return QByteArray();
    d->ok = false;
    return digest;
}
