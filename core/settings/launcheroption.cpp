#include "core/settings/launcheroption.h"
#include "core/settings/linefile.h"

#include <QFile>
#include <QTextStream>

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

}

bool read(const QString &path, LauncherOptions &options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(DevModeKey))
            options.devModeIndex = decimal(line.mid(DevModeKey.size()));
        else if (line.startsWith(WindowModeKey))
            options.windowMode = decimal(line.mid(WindowModeKey.size()));
        else if (line.startsWith(IdKey))
            options.id = line.mid(IdKey.size());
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
            if (file.lines.at(i).text.startsWith(key)) {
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
