#pragma once

#include "core/manifest/manifest.h" // ManifestFile, PathRules

#include <QString>

// What the launcher does with one file its manifest lists, decided in one place for the check
// pass, which acts on it, and for the operators' check, which tells what a launcher would do:
// the two can only agree when they ask the same question.
namespace ListedFile {

// Where a listed path leads under the given rules.
enum class Place {
    Inside,  // a file of the game folder the launcher checks
    Outside, // leaves the game folder, or is no name the rules allow: never touched
    OwnName, // one of the launcher's own names (OwnNames::isOwnPath): never fetched
};

// The check pass walks only the Inside entries (as CheckFolder keeps them).
Place placeOf(const ManifestFile &f, PathRules rules);

enum class Action {
    Skip,           // present, and the manifest gives no md5: never compared
    Fetch,          // absent
    Replace,        // a folder holding nothing, a FIFO or a device stands there: never read, fetched in its place
    Blocked,        // a folder with something in it stands there: no transfer can put the file there
    FetchIfChanged, // present: fetched when its md5 is known and differs from the listed one
    FetchIfNotSame, // the launcher image, absent: fetched unless the running launcher is the published one
};

struct Decision
{
    Action action = Action::Skip;
    QString digested;        // the file whose md5 decides FetchIfChanged and FetchIfNotSame; else empty
    qint64 digestedSize = 0; // its size, as its stat gave it
};

// Decides an Inside entry by what stands at its place under the game folder root, without
// opening any file (a FIFO would wait for a writer for ever).
Decision decide(const ManifestFile &f, const QString &root);

// Whether the launcher fetches a file decided as action, given digest, the md5 of the decision's
// digested file (empty when it could not be read: such a file is left alone).
bool fetches(Action action, const QString &digest, const QString &listedMd5);

}
