// Windows: the system's CNG provider (bcrypt.dll). MD5 goes through the launcher's own MD5
// class, one hash object per block; SHA-256 through a provider opened once and shared, as CNG
// allows.
#include "core/blocks/fasthash.h"

#include "core/net/md5hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

struct BlockMd5::State
{
};

BlockMd5::BlockMd5() : d(new State) {}

BlockMd5::~BlockMd5() = default;

bool BlockMd5::digest(const char *data, qint64 size, char *out)
{
    Md5Hash hash;
    hash.addData(data, size);
    const QByteArray result = hash.result();
    if (result.size() != 16)
        return false;
    std::memcpy(out, result.constData(), 16);
    return true;
}

namespace {
BCRYPT_ALG_HANDLE sha256Provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            h = nullptr;
        return h;
    }();
    return provider;
}
}

struct Sha256Stream::State
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Sha256Stream::Sha256Stream() : d(new State)
{
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    d->ok = provider && BCryptCreateHash(provider, &d->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

Sha256Stream::~Sha256Stream()
{
    if (d->hash)
        BCryptDestroyHash(d->hash);
}

void Sha256Stream::addData(const char *data, qint64 size)
{
    // BCryptHashData takes a 32-bit length.
    while (d->ok && size > 0) {
        const ULONG n = ULONG(qMin<qint64>(size, 1 << 30));
        d->ok = BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), n, 0) >= 0;
        data += n;
        size -= n;
    }
}

QByteArray Sha256Stream::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    if (!d->ok || BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0) < 0)
        return QByteArray();
    d->ok = false;
    return digest;
}
