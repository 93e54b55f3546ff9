#include "core/update/safepath.h"

#include <QStringList>

namespace {

bool isReservedDeviceName(const QString &component)
{
    // Windows opens the device whatever follows the first dot, and ignores trailing blanks
    // before it: "nul.txt" and "COM1 .log" are devices too.
    QString stem = component.left(component.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();

    static const QStringList names = {
        QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$"),
    };
    if (names.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar n = stem.at(3);
        // Digits 0-9 and the superscripts 1-3, which Windows also maps to ports.
        return (n >= QLatin1Char('0') && n <= QLatin1Char('9')) || n == QChar(0x00B9)
            || n == QChar(0x00B2) || n == QChar(0x00B3);
    }
    return false;
}

bool isSafeComponent(const QString &c, PathRules rules)
{
    if (c.isEmpty() || c == QLatin1String(".") || c == QLatin1String(".."))
        return false;
    for (const QChar ch : c) {
        // ":" makes a drive-relative path ("C:x") or an alternate data stream on Windows.
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch == QLatin1Char(':'))
            return false;
    }
    if (rules == PathRules::Posix)
        return true;

    for (const QChar ch : c) {
        if (QStringLiteral("<>\"|?*").contains(ch))
            return false;
    }
    if (c.endsWith(QLatin1Char('.')) || c.endsWith(QLatin1Char(' ')))
        return false;
    return !isReservedDeviceName(c);
}

}

PathRules nativePathRules()
{
#ifdef Q_OS_WIN
    return PathRules::Windows;
#else
    return PathRules::Posix;
#endif
}

bool isSafeGamePath(const QString &relativePath, PathRules rules)
{
    // Splitting on both separators turns absolute ("/x", "\x") and UNC ("//s/x") paths into
    // an empty first component, so they fail with the rest.
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (!isSafeComponent(part, rules))
            return false;
    }
    return true;
}

bool isSafeGamePath(const QString &relativePath)
{
    return isSafeGamePath(relativePath, nativePathRules());
}
