#pragma once

#include <QString>

class FileOperations;

// The first start of a launcher image the self-update swapped in. A successor built for another
// server or key, or one that cannot run here at all, would otherwise cut the players of this
// folder off for good, with the good image lying beside it as "Pellwick_old.exe". The
// predecessor marks the swap in the game folder (the working folder); the successor notes its
// first start there and clears the mark once its manifest arrived (verified, with a release
// key). A mark still there at the successor's second start, or a successor that never noted
// its start while the predecessor waited, gives the folder back to the previous image, and
// that image is not swapped in again until the operator publishes another one.
namespace SuccessorMark {

// After a swap, before the successor starts: "Pellwick.exe" is now the image of md5.
bool markPending(const QString &successorMd5);

enum class Start {
    Ordinary,   // no successor is on trial
    FirstStart, // this is the marked successor's first start: noted
    Stale,      // the marked successor started before and never reached its server
};
// Called by the launcher that holds the game folder, with the md5 of its own image file.
Start noteStart(const QString &runningMd5);

// Whether a successor is on trial, and whether it has noted its first start.
bool pending();
bool started();

// The successor reached its server: the mark goes.
void confirm();

// Puts "Pellwick_old.exe" back as "Pellwick.exe" and the successor aside as "Pellwick_new.exe",
// and records it as given back. False (and the images as they were) when a step failed.
bool giveBack(FileOperations &files);

// The md5 of an image given back; empty when none was.
QString givenBackMd5();

}
