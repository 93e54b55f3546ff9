// The Windows certificate store, which libcurl's OpenSSL backend reads when asked to: the
// launcher carries no CA bundle of its own.
#include "core/net/httptls.h"

bool HttpTls::useSystemCas(CURL *handle)
{
    return curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
}
