// Unix: OpenSSL's libcrypto, whose assembly digests are faster than Qt's portable ones, through
// the EVP interface (the direct MD5_* calls are deprecated in OpenSSL 3). A restart keeps the
// context and its algorithm, which skips OpenSSL 3's per-call algorithm look-up.
#include "core/platform/digest.h"

#include <openssl/evp.h>

namespace Platform {

struct Digest::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = false;
};

Digest::Digest(Algorithm algorithm) : algorithm(algorithm), d(new State)
{
    const EVP_MD *md = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    d->ok = d->context && EVP_DigestInit_ex(d->context, md, nullptr) == 1;
}

Digest::~Digest()
{
    EVP_MD_CTX_free(d->context);
}

void Digest::addData(const char *data, qint64 size)
{
    if (d->ok && size > 0)
        d->ok = EVP_DigestUpdate(d->context, data, size_t(size)) == 1;
}

bool Digest::resultInto(char *out)
{
    unsigned int written = 0;
    const bool ok = d->ok && EVP_DigestFinal_ex(d->context, reinterpret_cast<unsigned char *>(out), &written) == 1
        && int(written) == length();
    d->ok = false;
    return ok;
}

void Digest::restart()
{
    // A null type re-initialises with the algorithm the context already holds.
    d->ok = d->context && EVP_DigestInit_ex(d->context, nullptr, nullptr) == 1;
}

}
