#pragma once

#include <QString>

// Digests travel as hexadecimal text, and operators' tools write it in either letter case: two
// digests are the same when their digits are, whatever the case. Every comparison of a listed
// digest with a computed one goes through here, so a file accepted by its transfer is never
// refused by the check that follows it.
inline bool sameDigest(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
