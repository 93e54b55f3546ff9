#include "core/update/selfupdate.h"

#include "core/update/filedigest.h"
#include "core/update/fileoperations.h"

namespace SelfUpdate {

Outcome swapImages(const QString &publishedMd5, FileOperations &files, const QString &runningImage)
{
    if (!files.exists(currentImage()) || !files.exists(newImage()))
        return Outcome::NothingToDo;
    const QString fresh = FileMd5(newImage());
    if (fresh.isEmpty() || fresh != publishedMd5)
        return Outcome::NothingToDo;
    if (fresh == FileMd5(currentImage()))
        return Outcome::NothingToDo;
    if (!runningImage.isEmpty() && fresh == FileMd5(runningImage))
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
