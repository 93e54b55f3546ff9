/*
 * Finds the block of key=value lines that a launcher image carries by searching the file's bytes
 * for two marker lines. readLauncherSettings fills LauncherSettings::values, and updateAddress and
 * releaseKeys build their results from that map at each call. The caller's settings are replaced
 * only when the whole block has parsed.
 */
#include "core/publish/launchersettings.h"

#include "core/release/releasesignature.h"

#include <QFile>

namespace {

// Assembled at run time, so that an image holding this reader does not also hold the marker
// as one literal, which a search would take for a block.
QByteArray marker(const char *end)
{
    // The line break is part of the marker, so "v1" does not match a longer word such as "v10".
    return QByteArray("PELLWICK-SETTINGS-") + end + '\n';
}

constexpr int MaxBlockBytes = 16 * 1024;
constexpr qint64 MaxImageBytes = 512LL * 1024 * 1024;

}

QString LauncherSettings::updateAddress() const
{
    return value(QStringLiteral("update_scheme")) + QStringLiteral("://") + value(QStringLiteral("update_host"))
           + QLatin1Char(':') + value(QStringLiteral("update_port"));
}

QStringList LauncherSettings::releaseKeys() const
{
    return value(QStringLiteral("release_keys")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool readLauncherSettings(const QString &path, LauncherSettings *settings, QString *reason)
{
    // The size is checked before readAll, which takes the whole image into memory.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxImageBytes) {
        *reason = f.isOpen() ? QStringLiteral("larger than any launcher image") : f.errorString();
        return false;
    }
    const QByteArray image = f.readAll();
    const QByteArray begin = marker("v1"), end = marker("END");
    const int at = image.indexOf(begin);
    const int stop = at < 0 ? -1 : image.indexOf(end, at);
    if (at < 0 || stop < 0 || stop - at > MaxBlockBytes) {
        *reason = QStringLiteral("holds no settings block (a launcher built before images carried one, or no launcher)");
        return false;
    }
    LauncherSettings out;
    const QList<QByteArray> lines = image.mid(at + begin.size(), stop - at - begin.size()).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Only the first "=" splits the line, so a value may hold more of them, as base64 padding
        // does. A line without one, or with an empty key, fails the whole read.
        const int eq = line.indexOf('=');
        if (eq <= 0) {
            *reason = QStringLiteral("its settings block is damaged");
            return false;
        }
        out.values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    *settings = out;
    return true;
}

QString publicKeyIdText(const QString &keyLine)
{
    MinisignPublicKey key;
    QString why;
    return parseMinisignPublicKey(keyLine.toLatin1(), &key, &why) ? key.keyIdText() : QString();
}
