#pragma once

// How a request over TLS holds its server to the trust it was given. Included by the engine's
// own sources only (it names libcurl's handle type).

#include <curl/curl.h>

#include <QByteArray>

namespace HttpTls {

// TLS 1.2 or later, the peer and its name always verified. With caPem exactly its
// certificates are trusted, and the verified chain's root must carry the public key of one of
// them; a caPem that holds no certificate trusts nothing. Without, the system's CAs (see
// useSystemCas). False when this libcurl's TLS backend cannot check the pin: such a request
// is never sent.
bool apply(CURL *handle, const QByteArray &caPem);

// The system's trust store: on Windows the certificate store, elsewhere libcurl's CA bundle.
bool useSystemCas(CURL *handle);

}
