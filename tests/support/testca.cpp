/*
 * Makes short-lived certificates by running openssl and returns the paths of the files written.
 * makeCa() gives the root; its result goes as ca into issueIntermediate() or issueServer(), which
 * share issue(), and an intermediate can be passed on in the same way. A failed step returns an
 * empty Issued, so test isValid() before using one.
 */
#include "support/testca.h"

#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace TestCa {

namespace {

bool run(const QStringList &args)
{
    return TestUtil::runTool(program(), args);
}

// Elliptic-curve keys: made in milliseconds, unlike RSA ones.
const QStringList NewKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

Issued makeCa(const QString &dir, const QString &name, const QString &commonName)
{
    const QString cert = QDir(dir).filePath(name + QStringLiteral(".pem"));
    const QString key = QDir(dir).filePath(name + QStringLiteral(".key"));
    // req -x509 makes the key and the self-signed certificate in one run, so there is no request
    // file. The two extensions mark the certificate as one that may sign others.
    if (program().isEmpty()
        || !run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey
                + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                              QStringLiteral("2"), QStringLiteral("-subj"),
                              QStringLiteral("/CN=") + (commonName.isEmpty() ? name : commonName),
                              QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                              QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
        return {};
    return {cert, key};
}

namespace {

// A certificate for a new key, subject "/CN=<commonName>", with the given extensions, issued by ca.
Issued issue(const Issued &ca, const QString &dir, const QString &name, const QString &commonName,
             const QByteArray &extensionLines)
{
    const QString cert = QDir(dir).filePath(name + QStringLiteral(".pem"));
    const QString key = QDir(dir).filePath(name + QStringLiteral(".key"));
    const QString request = QDir(dir).filePath(name + QStringLiteral(".csr"));
    const QString extensions = QDir(dir).filePath(name + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly) || ext.write(extensionLines) < 0)
        return {};
    // Closed before openssl runs, so that the buffered extension lines are in the file when it is
    // read.
    ext.close();
    // The first run makes the key and a request, the second has ca sign it with the extensions
    // from the file. The serial comes from the name; | 1u makes it odd and so never zero: a hash
    // of 6 gives 7. Certificates of one name get the same serial.
    if (!run(QStringList{QStringLiteral("req")} + NewKey
             + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), request, QStringLiteral("-subj"),
                           QStringLiteral("/CN=") + commonName})
        || !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                 ca.certificate, QStringLiteral("-CAkey"), ca.key, QStringLiteral("-set_serial"),
                 QString::number(qHash(name) | 1u), QStringLiteral("-out"), cert, QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-extfile"), extensions}))
        return {};
    return {cert, key};
}

}

Issued issueServer(const Issued &ca, const QString &dir, const QString &name)
{
    // The address is an IP entry in subjectAltName because TLS clients match an address against
    // that kind, not against a DNS entry.
    return issue(ca, dir, name, QStringLiteral("127.0.0.1"),
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
}

Issued issueIntermediate(const Issued &ca, const QString &dir, const QString &name, const QString &commonName)
{
    // CA:TRUE and keyCertSign let the result serve as ca for issueServer().
    return issue(ca, dir, name, commonName.isEmpty() ? name : commonName,
                 "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
}

}
