#pragma once

#include <QString>

// Exit codes of the tool.
enum ExitCode {
    ExitOk = 0,      // published or deployed; or the folder or server matches the manifest
    ExitDiffers = 1, // check: the folder or server differs from the manifest, or launchers would refuse it
    ExitError = 2,   // refused, usage error or failure; publish then wrote nothing
};

struct PublishRequest
{
    QString folder;         // the game folder
    QString output;         // in place: a file, "-" for standard output, empty for <folder>/version.xml
    QString stage;          // a new, empty folder that receives the whole release; empty: in place
    bool hardLink = false;  // stage: hard-link the game files instead of copying them
    bool showProgress = false;
    qint64 blockMapThreshold = 4 * 1024 * 1024; // files of at least this many bytes get a block map; -1: none
    QString mirrorsFile;    // a mirror list to publish beside the manifest; empty for none
    QString secretKey;      // a minisign secret key to sign the manifest with; empty: unsigned
    qint64 expiresIn = -1;  // seconds from signing after which launchers refuse the release; -1: never
    QString previousManifest; // the previous release's manifest: its files this one drops are retired
    bool force = false;     // publish a new launcher even when it looks built for another server or key
};

int runPublish(const PublishRequest &request);
// A size as the operator writes it: bytes, or a number followed by K, M or G (binary, an
// optional "iB" after it); "off" for -1. false when it is none of these.
bool parseThreshold(const QString &text, qint64 *bytes);
// manifest: empty for <folder>/version.xml. key: empty, or a minisign public key (its base64
// line or its .pub file) with which <manifest>.minisig must verify.
int runCheck(const QString &folder, const QString &manifest, const QString &key, bool showProgress);

// Uploads a stage to dest (a local folder, or host:path through rsync) in the order that
// keeps every moment consistent for launchers: game files and block maps, then the mirror
// list, then the manifest, its .gz and its signature.
int runDeploy(const QString &stage, const QString &dest, bool deleteOthers);

struct RemoteCheckRequest
{
    QString url;      // the server's base address ("https://updates.example.org:8443"), or its /zeph2/ folder
    QString caFile;   // PEM: the only CA trusted; empty: the system's
    QString key;      // a minisign public key (line or .pub file); empty: the signature is not required
    bool mirrors = false; // also check every mirror of the published list
    bool full = false;    // fetch every file and compare its digests, not only its size
};

// Checks a server as a launcher sees it; prints one line per difference.
int runRemoteCheck(const RemoteCheckRequest &request);
