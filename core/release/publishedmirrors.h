#pragma once

#include <QString>

// The SHA-256 with which the manifest at manifestPath names the mirror list published beside
// it (the "mirrors" attribute of its outermost element); empty when it names none, or not as
// 64 lower-case hexadecimal digits. Reads no further than that element. Only a manifest whose
// signature was checked may be asked: the list it vouches for decides where game files come from.
QString publishedMirrorListSha256(const QString &manifestPath);
