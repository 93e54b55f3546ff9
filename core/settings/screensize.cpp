#include "core/settings/screensize.h"
#include "core/settings/linefile.h"

#include <QFile>

namespace ScreenSize {

const char HostFile[] = "./host.ini";
const char Small[] = "800";
const char Large[] = "1024";

namespace {
const char Key[] = "Res=";
const int KeyLength = 4;
}

bool isScreenSizeLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.size() >= KeyLength && qstrnicmp(trimmed.constData(), Key, KeyLength) == 0;
}

QString load(const QString &path)
{
    LineFile file;
    if (file.read(path) != LineFile::Status::Read)
        return QString();

    // Every screen-size line counts in file order, so the last recognised value wins.
    QString chosen;
    for (const LineFile::Line &line : qAsConst(file.lines)) {
        if (!isScreenSizeLine(line.text))
            continue;
        const QByteArray value = line.text.trimmed().mid(KeyLength).trimmed();
        if (value == Small || value == Large)
            chosen = QString::fromLatin1(value);
    }
    return chosen;
}

SaveResult save(const QString &path, const QString &value)
{
    if (!QFile::exists(path))
        return SaveResult::FileMissing;
    LineFile file;
    if (file.read(path) != LineFile::Status::Read)
        return SaveResult::Failed;

    const QByteArray replacement = QByteArray(Key) + value.toLocal8Bit();
    bool replaced = false;
    for (int i = 0; i < file.lines.size(); ++i) {
        if (isScreenSizeLine(file.lines.at(i).text)) {
            file.replace(i, replacement);
            replaced = true;
        }
    }
    if (!replaced)
        file.append(replacement);

    // The file is the game client's: a write cut short (full disk, crash) must not leave it
    // half written, so the new content replaces it whole.
    return file.write(path) ? SaveResult::Written : SaveResult::Failed;
}

}
