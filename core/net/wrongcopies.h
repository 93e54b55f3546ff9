#pragma once

#include <QHash>
#include <QList>
#include <QString>

// What the servers of one start answered for files whose whole answer was not the listed file,
// so that a wrong copy is blamed on the server that served it, never on one that served the
// same bytes as the main server (then the entry itself is wrong: a publishing error the update
// reports as it always did), and so that such a file costs at most MaxFetches whole answers in
// one start, whatever server they come from. A copy is told apart by its fingerprint (its
// length and digest); an empty fingerprint is a copy nothing is known of but that it is wrong.
class WrongCopies
{
public:
    static constexpr int MaxFetches = 3;

    // server (0: the main one) answered path whole with other bytes than the listed ones.
    // Returns the mirrors this answer convicts: the ones whose copy differs from the main
    // server's, once the main server's is known.
    // counts: whether it counts as a fetch (a block update's wrong bytes were no whole answer).
    QList<int> wrong(const QString &path, int server, const QString &fingerprint, bool counts = true);
    // path arrived right from server: every mirror that gave it other bytes in this start is
    // convicted (returned), and the file's count starts again.
    QList<int> right(const QString &path, int server);

    // Whole wrong answers of path in this start.
    int fetches(const QString &path) const { return files.value(path).fetches; }
    bool exhausted(const QString &path) const { return fetches(path) >= MaxFetches; }
    // Two servers gave path the same wrong bytes: the entry is wrong, not a server.
    bool agreed(const QString &path) const { return files.value(path).agreed; }
    // The main server has answered path with a wrong copy in this start.
    bool mainAnswered(const QString &path) const { return files.value(path).copies.contains(0); }

    void clear() { files.clear(); }

private:
    struct File
    {
        QHash<int, QString> copies; // by server: the fingerprint of its last wrong answer
        int fetches = 0;
        bool agreed = false;
    };
    QHash<QString, File> files;
};
