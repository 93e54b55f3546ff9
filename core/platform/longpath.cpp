#include "core/platform/longpath.h"

#include <QStringList>

namespace Platform {

namespace {

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Joins the components of rest after root, as Windows' own normalisation would have.
QString tidy(const QString &root, const QString &rest, int keep)
{
    QStringList kept;
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (kept.size() > keep)
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    return root + kept.join(QLatin1Char('\\'));
}

}

QString extendedLengthPath(const QString &absolutePath)
{
    QString path = absolutePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));

    // "//?/..." is already in the form; "//./..." names a device, which has no long form.
    if (path.startsWith(QLatin1String("//?/")) || path.startsWith(QLatin1String("//./")))
        return native;

    // "C:/..." (a drive letter, a colon and a separator).
    if (path.size() >= 3 && isDriveLetter(path.at(0)) && path.at(1) == QLatin1Char(':')
        && path.at(2) == QLatin1Char('/'))
        return tidy(QLatin1String("\\\\?\\") + path.left(2) + QLatin1Char('\\'), path.mid(3), 0);

    // "//server/share/...": the server and the share stay, whatever ".." follows.
    if (path.startsWith(QLatin1String("//")) && !path.startsWith(QLatin1String("///"))) {
        const QString rest = path.mid(2);
        const QStringList head = rest.split(QLatin1Char('/'));
        if (head.size() >= 2 && !head.at(0).isEmpty() && !head.at(1).isEmpty()
            && head.at(0) != QLatin1String(".") && head.at(0) != QLatin1String("..")
            && head.at(1) != QLatin1String(".") && head.at(1) != QLatin1String(".."))
            return tidy(QLatin1String("\\\\?\\UNC\\"), rest, 2);
    }
    return native;
}

}
