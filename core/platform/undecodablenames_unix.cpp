// readdir(3) hands out names as the bytes the file system holds; each is checked as UTF-8 here
// because Qt's own directory listing silently drops what it cannot decode.
#include "core/platform/undecodablenames.h"

#include <QFile>
#include <QTextCodec>

#include <dirent.h>

#include <cstring>

namespace Platform {

namespace {

bool validUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QString shown(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (u >= 0x20 && u < 0x7F)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

}

QStringList undecodableNames(const QString &folder)
{
    QStringList out;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return out;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name, int(std::strlen(entry->d_name)));
        if (name != "." && name != ".." && !validUtf8(name))
            out.append(shown(name));
    }
    ::closedir(dir);
    return out;
}

}
