#include "support/minisigntool.h"

#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace MinisignTool {

namespace {

bool run(const QStringList &args)
{
    return TestUtil::runTool(program(), args);
}

}

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

KeyPair makeKeyPair(const QString &dir, const QString &name)
{
    KeyPair key;
    const QString pub = QDir(dir).filePath(name + QStringLiteral(".pub"));
    const QString sec = QDir(dir).filePath(name + QStringLiteral(".key"));
    if (program().isEmpty() || !run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                                     QStringLiteral("-s"), sec}))
        return key;
    QFile f(pub);
    if (!f.open(QIODevice::ReadOnly))
        return key;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return key;
    key.publicFile = pub;
    key.secretFile = sec;
    key.publicLine = lines.at(1).trimmed();
    return key;
}

bool sign(const KeyPair &key, const QString &file, const QStringList &extraArgs, const QString &signatureFile)
{
    QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), key.secretFile, QStringLiteral("-m"), file,
                     QStringLiteral("-x"), signatureFile.isEmpty() ? file + QStringLiteral(".minisig") : signatureFile};
    return run(args + extraArgs);
}

}
