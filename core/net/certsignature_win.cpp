// CryptoAPI makes certificate contexts of both and checks the signature with
// CryptVerifyCertificateSignatureEx under the issuer's public key; no chain is built and no
// certificate store is consulted.
#include "core/net/certsignature.h"

#include <windows.h>
#include <wincrypt.h>

namespace {

PCCERT_CONTEXT parse(const QByteArray &der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE *>(der.constData()), DWORD(der.size()));
}

}

bool certificateSignedBy(const QByteArray &certificateDer, const QByteArray &issuerDer)
{
    PCCERT_CONTEXT certificate = parse(certificateDer);
    PCCERT_CONTEXT issuer = parse(issuerDer);
    bool ok = false;
    if (certificate && issuer) {
        ok = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                               CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT *>(certificate),
                                               CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT *>(issuer), 0,
                                               nullptr)
            != FALSE;
    }
    if (certificate)
        CertFreeCertificateContext(certificate);
    if (issuer)
        CertFreeCertificateContext(issuer);
    return ok;
}
