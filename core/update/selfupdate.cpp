#include "core/update/selfupdate.h"

#include "core/digesttext.h"
#include "core/platform/digest.h"
#include "core/update/filedigest.h"
#include "core/update/fileoperations.h"
#include "core/update/successormark.h"

#include <QFile>

namespace SelfUpdate {

namespace {

QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Platform::Sha256Hash hash;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.addData(block.constData(), n);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}

Outcome swapImages(const PublishedImage &published, FileOperations &files, const QString &runningImage)
{
    if (!files.exists(currentImage()) || !files.exists(newImage()))
        return Outcome::NothingToDo;
    const QString fresh = FileMd5(newImage());
    if (fresh.isEmpty() || !sameDigest(fresh, published.md5))
        return Outcome::NothingToDo;
    // MD5 alone can be matched by a file made for it; the image about to run must be the one
    // the operator published.
    if (published.sha256.isEmpty() ? published.sha256Required : !sameDigest(fileSha256(newImage()), published.sha256))
        return Outcome::NothingToDo;
    if (fresh == FileMd5(currentImage()))
        return Outcome::NothingToDo;
    if (!runningImage.isEmpty() && fresh == FileMd5(runningImage))
        return Outcome::NothingToDo;
    // An image that was given back after its first start is not tried again: it would cut the
    // folder off on every start. Another published image is.
    if (fresh == SuccessorMark::givenBackMd5())
        return Outcome::NothingToDo;

    // A leftover of an earlier swap would make the first rename fail.
    if (files.exists(oldImage()) && !files.remove(oldImage()))
        return Outcome::Failed;
    if (!files.rename(currentImage(), oldImage()))
        return Outcome::Failed;
    if (!files.rename(newImage(), currentImage())) {
        files.rename(oldImage(), currentImage());
        return Outcome::Failed;
    }
    files.copyPermissions(oldImage(), currentImage());
    return Outcome::Swapped;
}

bool swapBack(FileOperations &files)
{
    if (!files.rename(currentImage(), newImage()))
        return false; // the new image stays in place, which still starts
    if (files.rename(oldImage(), currentImage()))
        return true;
    files.rename(newImage(), currentImage());
    return false;
}

}
