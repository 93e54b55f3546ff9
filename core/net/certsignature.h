#pragma once

#include <QByteArray>

// Whether the signature of the certificate (DER) verifies under the public key of issuer
// (DER), whatever either names. The update server's CA pin follows a chain by this, not by
// names, which anyone can copy into a certificate of their own.
bool certificateSignedBy(const QByteArray &certificateDer, const QByteArray &issuerDer);
