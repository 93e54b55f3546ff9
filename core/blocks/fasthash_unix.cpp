// Unix: OpenSSL's libcrypto through EVP. The MD5 context is set up once and re-initialised per
// block with the digest it already holds, which skips the per-call algorithm look-up of OpenSSL 3.
#include "core/blocks/fasthash.h"

#include <openssl/evp.h>

struct BlockMd5::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
};

BlockMd5::BlockMd5() : d(new State) {}

BlockMd5::~BlockMd5()
{
    EVP_MD_CTX_free(d->context);
}

bool BlockMd5::digest(const char *data, qint64 size, char *out)
{
    unsigned int length = 0;
    return d->ok && EVP_DigestInit_ex(d->context, nullptr, nullptr) == 1
        && EVP_DigestUpdate(d->context, data, size_t(size)) == 1
        && EVP_DigestFinal_ex(d->context, reinterpret_cast<unsigned char *>(out), &length) == 1 && length == 16;
}

struct Sha256Stream::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
};

Sha256Stream::Sha256Stream() : d(new State) {}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(d->context);
}

void Sha256Stream::addData(const char *data, qint64 size)
{
    if (d->ok && size > 0)
        d->ok = EVP_DigestUpdate(d->context, data, size_t(size)) == 1;
}

QByteArray Sha256Stream::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->ok || EVP_DigestFinal_ex(d->context, digest, &length) != 1 || length != 32)
        return QByteArray();
    d->ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
