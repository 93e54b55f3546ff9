#include "core/settings/launcheroption.h"

#include <QFile>
#include <QSaveFile>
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
    // The client reads this file at start; a write cut short must leave the old one whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << QStringLiteral("DevModeIndex:%1\n").arg(options.devModeIndex)
        << QStringLiteral("WindowMode:%1\n").arg(options.windowMode)
        << QStringLiteral("ID:%1\n").arg(options.id);
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

}
