/*
 * Keeps each server's latest wrong fingerprint per path and turns them into lists of mirrors to
 * blame, never server 0.
 */
#include "core/net/wrongcopies.h"

QList<int> WrongCopies::wrong(const QString &path, int server, const QString &fingerprint, bool counts)
{
    File &file = files[path];
    if (counts)
        ++file.fetches;
    // A server repeating its own wrong bytes is no agreement: it takes another server's equal,
    // non-empty fingerprint.
    for (auto it = file.copies.cbegin(); it != file.copies.cend(); ++it) {
        if (it.key() != server && !fingerprint.isEmpty() && it.value() == fingerprint)
            file.agreed = true;
    }
    file.copies.insert(server, fingerprint);
    QList<int> convicted;
    if (!file.copies.contains(0))
        return convicted; // nothing to compare with yet: no mirror is blamed on its word alone
    const QString reference = file.copies.value(0);
    // With copies 0: A, 1: A, 2: B only 2 is convicted; an empty fingerprint on either side counts
    // as different.
    for (auto it = file.copies.cbegin(); it != file.copies.cend(); ++it) {
        if (it.key() != 0 && (reference.isEmpty() || it.value().isEmpty() || it.value() != reference))
            convicted.append(it.key());
    }
    return convicted;
}

QList<int> WrongCopies::right(const QString &path, int server)
{
    QList<int> convicted;
    // Taking the entry out also resets fetches and agreed.
    const File file = files.take(path);
    for (auto it = file.copies.cbegin(); it != file.copies.cend(); ++it) {
        if (it.key() != 0 && it.key() != server)
            convicted.append(it.key());
    }
    return convicted;
}
