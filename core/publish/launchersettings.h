#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The settings a launcher image was built with, read from the block of text every image
// carries: a line "PELLWICK-SETTINGS-v1", lines "key=value", a line "PELLWICK-SETTINGS-END".
struct LauncherSettings
{
    QMap<QString, QString> values; // in key order

    QString value(const QString &key) const { return values.value(key); }
    // "http://updates.example.org:80"
    QString updateAddress() const;
    // The base64 lines of the release keys it accepts, in the order built in.
    QStringList releaseKeys() const;
};

// Finds and reads the block in the image at path. False, with the reason, when the file cannot
// be read or holds no well-formed block (a launcher built before images carried one).
bool readLauncherSettings(const QString &path, LauncherSettings *settings, QString *reason);

// The key id of a minisign public key line as minisign prints it; empty when it is none.
QString publicKeyIdText(const QString &keyLine);
