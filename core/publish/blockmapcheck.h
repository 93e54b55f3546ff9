#pragma once

#include <QString>

struct ManifestFile;

// What is wrong with the block map that a manifest entry names, for the file at filePath that
// matches the entry's digests: empty when a launcher would accept the map and it describes the
// file block by block, and when there is no map beside the file (a player's game folder has
// none). The map is read no further than the largest map the entry's size allows, as a
// launcher would fetch it.
QString blockMapProblem(const QString &filePath, const ManifestFile &entry);
