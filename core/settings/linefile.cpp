#include "core/settings/linefile.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Used where the file shows none; a text-mode write turns it into the system's line end.
const char PlainLineEnd[] = "\n";

QList<LineFile::Line> split(const QByteArray &bytes)
{
    QList<LineFile::Line> lines;
    int start = 0;
    while (start < bytes.size()) {
        const int lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            lines.append({bytes.mid(start), QByteArray()});
            break;
        }
        const bool crlf = lf > start && bytes.at(lf - 1) == '\r';
        const int textEnd = crlf ? lf - 1 : lf;
        lines.append({bytes.mid(start, textEnd - start), bytes.mid(textEnd, lf + 1 - textEnd)});
        start = lf + 1;
    }
    return lines;
}

}

LineFile::Status LineFile::read(const QString &path)
{
    lines.clear();
    fileLineEnd.clear();
    QFile file(path);
    if (!file.exists())
        return Status::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return Status::Unreadable;
    // Checked before reading, and again on what was read in case the file grew meanwhile.
    if (file.size() > MaxSize)
        return Status::TooLarge;
    const QByteArray bytes = file.read(MaxSize + 1);
    if (bytes.size() > MaxSize)
        return Status::TooLarge;
    if (file.error() != QFileDevice::NoError)
        return Status::Unreadable;
    lines = split(bytes);
    for (const Line &line : qAsConst(lines)) {
        if (!line.end.isEmpty()) {
            fileLineEnd = line.end;
            break;
        }
    }
    return Status::Read;
}

QByteArray LineFile::lineEnd() const
{
    return fileLineEnd.isEmpty() ? QByteArray(PlainLineEnd) : fileLineEnd;
}

void LineFile::replace(int index, const QByteArray &text)
{
    Line &line = lines[index];
    line.text = text;
    if (line.end.isEmpty())
        line.end = lineEnd();
}

void LineFile::append(const QByteArray &text)
{
    const QByteArray end = lineEnd();
    if (!lines.isEmpty() && lines.last().end.isEmpty())
        lines.last().end = end;
    lines.append({text, end});
}

QByteArray LineFile::bytes() const
{
    QByteArray out;
    for (const Line &line : lines)
        out += line.text + line.end;
    return out;
}

bool LineFile::write(const QString &path) const
{
    const QByteArray content = bytes();
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // A file without a line end of its own holds no LF but those added here: a text-mode write
    // gives exactly these the system's line end (CR LF on Windows).
    if (fileLineEnd.isEmpty())
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return false;
    // Flushed here because a write error while committing would go unnoticed, and the cut
    // file would replace the whole one.
    if (file.write(content) != content.size() || !file.flush())
        return false;
    return file.commit();
}
