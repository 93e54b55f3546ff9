#pragma once

#include <QString>

// Exit codes of the tool.
enum ExitCode {
    ExitOk = 0,      // published; or the folder matches the manifest
    ExitDiffers = 1, // check: the folder differs from the manifest, or launchers would refuse its signature
    ExitError = 2,   // refused, usage error or failure; publish then wrote nothing
};

// output: a file, "-" for standard output, empty for <folder>/version.xml. blockMapThreshold:
// files of at least this many bytes get a block map; -1 for none.
// mirrorsFile: a mirror list to publish beside the manifest and name in it; empty for none.
int runPublish(const QString &folder, const QString &output, bool showProgress, qint64 blockMapThreshold,
               const QString &mirrorsFile = QString());
// A size as the operator writes it: bytes, or a number followed by K, M or G (binary, an
// optional "iB" after it); "off" for -1. false when it is none of these.
bool parseThreshold(const QString &text, qint64 *bytes);
// manifest: empty for <folder>/version.xml. key: empty, or a minisign public key (its base64
// line or its .pub file) with which <manifest>.minisig must verify.
int runCheck(const QString &folder, const QString &manifest, const QString &key, bool showProgress);
