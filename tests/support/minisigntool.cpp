/*
 * Makes key pairs and signatures by running the installed minisign program. makeKeyPair() and
 * sign() both go through run(), which looks the tool up anew for each call. The file paths they
 * build into the arguments are passed through HostPath::forHostTool(), while this process opens
 * the public key under its own path.
 */
#include "support/minisigntool.h"

#include "support/hostpath.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace MinisignTool {

namespace {

bool run(const QStringList &args)
{
    return HostPath::runHostTool(program(), args);
}

}

QString program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (!found.isEmpty())
        return found;
    // Under wine: the machine's own minisign, which has no ".exe" for the search to find.
    const QString given = qEnvironmentVariable("PELLWICK_MINISIGN");
    return !given.isEmpty() && QFile::exists(given) ? given : QString();
}

KeyPair makeKeyPair(const QString &dir, const QString &name)
{
    KeyPair key;
    const QString pub = QDir(dir).filePath(name + QStringLiteral(".pub"));
    const QString sec = QDir(dir).filePath(name + QStringLiteral(".key"));
    // Checking program() first avoids running a tool with an empty path.
    if (program().isEmpty() || !run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                                     HostPath::forHostTool(pub), QStringLiteral("-s"), HostPath::forHostTool(sec)}))
        return key;
    QFile f(pub);
    if (!f.open(QIODevice::ReadOnly))
        return key;
    // The first line of a .pub file is a comment and the second is the key, hence at(1).
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return key;
    // Filled in only after every step has succeeded, so each early return gives an empty pair.
    key.publicFile = pub;
    key.secretFile = sec;
    key.publicLine = lines.at(1).trimmed();
    return key;
}

bool sign(const KeyPair &key, const QString &file, const QStringList &extraArgs, const QString &signatureFile)
{
    const QString signature = signatureFile.isEmpty() ? file + QStringLiteral(".minisig") : signatureFile;
    QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), HostPath::forHostTool(key.secretFile),
                     QStringLiteral("-m"), HostPath::forHostTool(file), QStringLiteral("-x"),
                     HostPath::forHostTool(signature)};
    // extraArgs are appended unchanged; a path among them is not converted.
    return run(args + extraArgs);
}

}
