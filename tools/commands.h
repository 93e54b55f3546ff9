#pragma once

#include <QString>

// Exit codes of the tool.
enum ExitCode {
    ExitOk = 0,      // published; or the folder matches the manifest
    ExitDiffers = 1, // check: the folder differs from the manifest, or launchers would refuse its signature
    ExitError = 2,   // refused, usage error or failure; publish then wrote nothing
};

// output: a file, "-" for standard output, empty for <folder>/version.xml.
int runPublish(const QString &folder, const QString &output, bool showProgress);
// manifest: empty for <folder>/version.xml. key: empty, or a minisign public key (its base64
// line or its .pub file) with which <manifest>.minisig must verify.
int runCheck(const QString &folder, const QString &manifest, const QString &key, bool showProgress);
