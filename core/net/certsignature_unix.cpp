// libcrypto parses both certificates and checks the signature with X509_verify under the
// issuer's public key; the chain is not built and no trust store is consulted.
#include "core/net/certsignature.h"

#include <openssl/x509.h>

#include <memory>

namespace {

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const QByteArray &der)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    X509Ptr x(d2i_X509(nullptr, &p, long(der.size())));
    // Trailing bytes would make it another encoding than the one seen.
    if (x && p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        x.reset();
    return x;
}

}

bool certificateSignedBy(const QByteArray &certificateDer, const QByteArray &issuerDer)
{
    const X509Ptr certificate = parse(certificateDer);
    const X509Ptr issuer = parse(issuerDer);
    if (!certificate || !issuer)
        return false;
    EVP_PKEY *key = X509_get0_pubkey(issuer.get());
    return key && X509_verify(certificate.get(), key) == 1;
}
