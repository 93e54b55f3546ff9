// Unix: OpenSSL's libcrypto, whose assembly MD5 is faster than Qt's portable one, through
// the EVP interface (the direct MD5_* calls are deprecated in OpenSSL 3).
#include "core/net/md5hash.h"

#include <openssl/evp.h>

struct Md5Hash::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
};

Md5Hash::Md5Hash() : d(new State) {}

Md5Hash::~Md5Hash()
{
    EVP_MD_CTX_free(d->context);
}

void Md5Hash::addData(const char *data, qint64 size)
{
    if (d->ok && size > 0)
        d->ok = EVP_DigestUpdate(d->context, data, size_t(size)) == 1;
}

QByteArray Md5Hash::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->ok || EVP_DigestFinal_ex(d->context, digest, &length) != 1 || length != 16)
        return QByteArray();
    d->ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
