#include "core/settings/launcheroption.h"
#include "core/settings/linefile.h"


namespace LauncherOptionFile {

const char Path[] = "LauncherOption.if";

namespace {

const QLatin1String DevModeKey("DevModeIndex:");
const QLatin1String WindowModeKey("WindowMode:");
const QLatin1String IdKey("ID:");

int decimal(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// A line as reading sees it, as a text-mode stream would: without CRs, in the locale's
// encoding. Writing finds a key's lines by the same view, so that every line reading takes
// for a key is one that a save rewrites.
QString readable(const LineFile::Line &line)
{
    QByteArray text = line.text;
    text.replace('\r', QByteArray());
    return QString::fromLocal8Bit(text);
}

}

bool read(const QString &path, LauncherOptions &options)
{
    LineFile file;
    if (file.read(path) != LineFile::Status::Read)
        return false;
    for (const LineFile::Line &line : qAsConst(file.lines)) {
        const QString decoded = readable(line);
        if (decoded.startsWith(DevModeKey))
            options.devModeIndex = decimal(decoded.mid(DevModeKey.size()));
        else if (decoded.startsWith(WindowModeKey))
            options.windowMode = decimal(decoded.mid(WindowModeKey.size()));
        else if (decoded.startsWith(IdKey))
            options.id = decoded.mid(IdKey.size());
    }
    return true;
}

bool write(const QString &path, const LauncherOptions &options)
{
    LineFile file;
    const LineFile::Status status = file.read(path);
    if (status != LineFile::Status::Read && status != LineFile::Status::Missing)
        return false; // rewriting what could not be read would lose the client's lines

    const QList<QPair<QLatin1String, QString>> values{
        {DevModeKey, QString::number(options.devModeIndex)},
        {WindowModeKey, QString::number(options.windowMode)},
        {IdKey, options.id},
    };
    for (const auto &entry : values) {
        const QByteArray key(entry.first.data(), entry.first.size());
        const QByteArray line = key + entry.second.toLocal8Bit();
        bool found = false;
        for (int i = 0; i < file.lines.size(); ++i) {
            if (readable(file.lines.at(i)).startsWith(entry.first)) {
                file.replace(i, line); // a later line for a key wins on reading: all are set
                found = true;
            }
        }
        if (!found)
            file.append(line);
    }
    // The client reads this file at start; a write cut short must leave the old one whole.
    return file.write(path);
}

}
