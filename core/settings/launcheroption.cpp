#include "core/settings/launcheroption.h"
#include "core/settings/linefile.h"


namespace LauncherOptionFile {

const char Path[] = "LauncherOption.if";

namespace {

const QLatin1String DevModeKey("DevModeIndex:");
const QLatin1String WindowModeKey("WindowMode:");
const QLatin1String IdKey("ID:");

// A line as a text-mode stream reads it: without its CRs.
QByteArray withoutCr(QByteArray text)
{
    text.replace('\r', QByteArray());
    return text;
}

int decimal(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}

bool read(const QString &path, LauncherOptions &options)
{
    LineFile file;
    if (file.read(path) != LineFile::Status::Read)
        return false;
    for (const LineFile::Line &line : qAsConst(file.lines)) {
        // Read as a text-mode stream would: without CRs, in the locale's encoding.
        const QString decoded = QString::fromLocal8Bit(withoutCr(line.text));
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
            // The line is the key's as reading takes it, CRs and all: a later line for a key
            // wins on reading, so all are set.
            if (withoutCr(file.lines.at(i).text).startsWith(key)) {
                file.replace(i, line);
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
