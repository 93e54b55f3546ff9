#pragma once

#include <QString>
#include <QtGlobal>

class Downloader;

// A file of the server's folder asked for by name, apart from the game files: fetched whole in
// one attempt, with no retry on another server, into a local name of its own (removed first),
// under its bound in bytes and, when sha256 is given, only with those bytes.
struct NamedFile
{
    QString file;
    QString local;
    qint64 bound = 0;
    QString sha256;
};

// The owner of the files a Downloader asks for by name. Installed before the worker starts; every
// call comes on the worker's thread, inside the Downloader's own work, so it may ask it for more.
class NamedFetches
{
public:
    virtual ~NamedFetches() = default;

    // The manifest is asked for (at Connect, after Login, or by DownloadFile): the owner asks
    // for its files in its place (Downloader::fetchNamed). Not called while the worker waits
    // for a password.
    virtual void manifestWanted(Downloader &downloader) = 0;
    // A named file's transfer ended: whole when its bytes arrived complete (and right), answered
    // when the server gave an answer for it at all (a 404 or a refused body included). Its local
    // file stays for the owner.
    virtual void ended(Downloader &downloader, const QString &file, bool whole, bool answered) = 0;
    // Every transfer was dropped: no named file asked for before ends.
    virtual void dropped() = 0;
};
