#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The real minisign tool, as an operator runs it to sign releases.
namespace MinisignTool {

// The tool's path; empty when it is not installed.
QString program();

struct KeyPair
{
    QString publicFile; // the .pub file
    QString secretFile; // unencrypted secret key
    QByteArray publicLine; // the base64 line of the .pub file, as built into a launcher
};

// Makes a key pair without a password (minisign -G -W) as dir/name.pub and dir/name.key.
// Returns a pair with empty paths when the tool fails.
KeyPair makeKeyPair(const QString &dir, const QString &name);

// Signs file into signatureFile (default file + ".minisig"); extraArgs are passed on, e.g.
// {"-t", "timestamp:5"} or {"-l"}. Returns whether minisign succeeded.
bool sign(const KeyPair &key, const QString &file, const QStringList &extraArgs = {},
          const QString &signatureFile = QString());

}
