#pragma once

#include <QString>

// Certificate authorities and server certificates made on the spot with the openssl tool, for
// TLS tests against servers on 127.0.0.1.
namespace TestCa {

// The openssl tool's path; empty when it is not installed.
QString program();

struct Issued
{
    QString certificate; // PEM file
    QString key;         // PEM file, unencrypted

    bool isValid() const { return !certificate.isEmpty(); }
};

// A self-signed CA as dir/name.pem and dir/name.key, its subject "CN=<commonName>" (by
// default the name): two CAs of one common name differ in their keys only.
Issued makeCa(const QString &dir, const QString &name, const QString &commonName = QString());

// A CA certificate issued by ca, as dir/name.pem and dir/name.key, subject "CN=<commonName>"
// (by default the name), that can issue server certificates in turn.
Issued issueIntermediate(const Issued &ca, const QString &dir, const QString &name, const QString &commonName = QString());

// A server certificate for 127.0.0.1 (and localhost) issued by ca, as dir/name.pem and
// dir/name.key.
Issued issueServer(const Issued &ca, const QString &dir, const QString &name);

}
