#include "core/settings/screensize.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace ScreenSize {

const char HostFile[] = "./host.ini";
const char Small[] = "800";
const char Large[] = "1024";

namespace {
const QLatin1String Key("Res=");
}

bool isScreenSizeLine(const QString &line)
{
    return line.trimmed().startsWith(Key, Qt::CaseInsensitive);
}

QString load(const QString &path)
{
    if (!QFile::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();

    // Every screen-size line counts in file order, so the last recognised value wins.
    QString chosen;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith(Key, Qt::CaseInsensitive))
            continue;
        const QString value = line.mid(Key.size()).trimmed();
        if (value == QLatin1String(Small) || value == QLatin1String(Large))
            chosen = value;
    }
    return chosen;
}

QStringList rewritten(const QStringList &lines, const QString &value)
{
    const QString replacement = Key + value;
    QStringList out;
    out.reserve(lines.size() + 1);
    bool replaced = false;
    for (const QString &line : lines) {
        if (isScreenSizeLine(line)) {
            out << replacement;
            replaced = true;
        } else {
            out << line;
        }
    }
    if (!replaced)
        out << replacement;
    return out;
}

SaveResult save(const QString &path, const QString &value)
{
    if (!QFile::exists(path))
        return SaveResult::FileMissing;

    QStringList lines;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return SaveResult::Failed;
        QTextStream in(&file);
        while (!in.atEnd())
            lines << in.readLine();
    }

    // The file is the game client's: a write cut short (full disk, crash) must not leave it
    // half written, so the new content goes to a temporary file that replaces it whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return SaveResult::Failed;
    QTextStream out(&file);
    for (const QString &line : rewritten(lines, value))
        out << line << '\n';
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        return SaveResult::Failed;
    return SaveResult::Written;
}

}
