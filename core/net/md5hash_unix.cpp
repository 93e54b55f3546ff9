// Unix: OpenSSL's libcrypto, whose assembly digests are faster than Qt's portable ones, through
// the EVP interface (the direct MD5_* calls are deprecated in OpenSSL 3).
#include "core/net/md5hash.h"

#include <openssl/evp.h>

struct SystemHash::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned int length = 0;
    bool ok = false;
};

SystemHash::SystemHash(Algorithm algorithm) : d(new State)
{
    const EVP_MD *md = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    d->length = algorithm == Algorithm::Md5 ? 16 : 32;
    d->ok = d->context && EVP_DigestInit_ex(d->context, md, nullptr) == 1;
}

SystemHash::~SystemHash()
{
    EVP_MD_CTX_free(d->context);
}

void SystemHash::addData(const char *data, qint64 size)
{
    if (d->ok && size > 0)
        d->ok = EVP_DigestUpdate(d->context, data, size_t(size)) == 1;
}

QByteArray SystemHash::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->ok || EVP_DigestFinal_ex(d->context, digest, &length) != 1 || length != d->length)
        return QByteArray();
    d->ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
