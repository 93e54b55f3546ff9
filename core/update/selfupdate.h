#pragma once

#include "core/ownnames.h"
#include "core/release/releasecheck.h"

#include <QString>

class FileOperations;

// Replaces the running launcher image "Pellwick.exe" with a fetched "Pellwick_new.exe",
// keeping the previous image as "Pellwick_old.exe" until the next complete update. The game
// folder is never left without a "Pellwick.exe": every failed step is undone.
namespace SelfUpdate {

using OwnNames::currentImage;
using OwnNames::newImage;
using OwnNames::oldImage;

enum class Outcome {
    NothingToDo, // no new image, the same image, or one that is not what the operator published
    Swapped,     // "Pellwick.exe" is now the new image; the old one is "Pellwick_old.exe"
    Failed,      // a step failed and was undone; the images are as they were
};

// The digests the manifest gives "Pellwick_new.exe".
struct PublishedImage
{
    PublishedImage(const QString &md5 = QString(), const QString &sha256 = QString(),
                   bool sha256Required = releaseSignatureRequired())
        : md5(md5), sha256(sha256), sha256Required(sha256Required) {}
    QString md5;
    QString sha256; // empty when the manifest gives none
    // An image without a published sha256 is never swapped in: a build that checks its
    // releases' signatures does not run a program that only MD5 vouches for.
    bool sha256Required;
};

// published holds the digests the manifest gives "Pellwick_new.exe": an image that does not
// match them (an error page, a truncated transfer, an unreadable file) is never swapped in.
// runningImage, when given, is the file of the running process: a new image identical to it
// is already running, and swapping it in would only restart the same launcher.
Outcome swapImages(const PublishedImage &published, FileOperations &files, const QString &runningImage = QString());

// Undoes a swap whose successor could not be started.
bool swapBack(FileOperations &files);

}
