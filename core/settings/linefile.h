#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A small text file of the game client's, edited line by line as bytes: the lines the
// launcher changes are replaced, and every other byte (the client's own encoding, CR LF or LF
// line ends, stray CRs) is written back exactly as it was read. Files over MaxSize are
// neither read nor rewritten: they are no settings file of the client's.
class LineFile
{
public:
    static constexpr qint64 MaxSize = 1024 * 1024;

    struct Line
    {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n", or empty for a last line without one
    };

    enum class Status { Read, Missing, TooLarge, Unreadable };

    // Reads and splits path; on any status but Read the lines are empty. A file never read is
    // a new, empty one.
    Status read(const QString &path);

    QList<Line> lines;

    // Replaces a line's text; a last line without a line end gains the file's.
    void replace(int index, const QByteArray &text);
    // Adds a line at the end, after giving an unended last line the file's line end.
    void append(const QByteArray &text);

    QByteArray bytes() const;

    // Replaces path whole (never half written). A file that had no line end at all gets the
    // system's own for the ends added here.
    bool write(const QString &path) const;

private:
    QByteArray lineEnd() const;

    QByteArray fileLineEnd; // that of the first ended line read; empty when there was none
};
