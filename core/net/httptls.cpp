// The pin is checked in OpenSSL's own verification, before a byte of the request is sent: a
// verify callback installed on the connection's context runs OpenSSL's verification of the
// chain against the given CAs and then compares the root of the chain it built with the
// pinned keys. libcurl offers that context only with its OpenSSL backend, which both legs use.
#include "core/net/httptls.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QList>
#include <QMutex>

#include <map>

namespace {

QByteArray publicKeyOf(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0)
        return QByteArray();
    QByteArray key(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return key;
}

QList<QByteArray> keysOf(const QByteArray &pem)
{
    QList<QByteArray> keys;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return keys;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        const QByteArray key = publicKeyOf(certificate);
        if (!key.isEmpty())
            keys.append(key);
        X509_free(certificate);
    }
    BIO_free(bio);
    return keys;
}

int verifyPinned(X509_STORE_CTX *store, void *pins)
{
    if (X509_verify_cert(store) != 1)
        return 0;
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(store);
    const int depth = chain ? sk_X509_num(chain) : 0;
    if (depth > 0 && static_cast<const QList<QByteArray> *>(pins)->contains(publicKeyOf(sk_X509_value(chain, depth - 1))))
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

// The keys of caPem, kept for the life of the process: a connection's TLS context holds a
// pointer to them, and libcurl may keep the connection beyond the request that opened it.
// A map's values stay where they are while others are added.
const QList<QByteArray> *pinsFor(const QByteArray &caPem)
{
    static QMutex mutex;
    static std::map<QByteArray, QList<QByteArray>> known;
    QMutexLocker lock(&mutex);
    auto it = known.find(caPem);
    if (it == known.end())
        it = known.emplace(caPem, keysOf(caPem)).first;
    return &it->second;
}

CURLcode installPin(CURL *, void *context, void *pins)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX *>(context), &verifyPinned, pins);
    return CURLE_OK;
}

}

bool HttpTls::apply(CURL *handle, const QByteArray &caPem)
{
    bool ok = curl_easy_setopt(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (caPem.isEmpty())
        return ok && useSystemCas(handle);
    curl_blob blob;
    blob.data = const_cast<char *>(caPem.constData());
    blob.len = size_t(caPem.size());
    blob.flags = CURL_BLOB_COPY;
    ok &= curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    // Refused by a backend that offers no context to hook: then nothing is sent at all.
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &installPin) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<QList<QByteArray> *>(pinsFor(caPem))) == CURLE_OK;
    return ok;
}
