#include "core/manifest/safepath.h"

#include <QStringList>

namespace {

bool isReservedDeviceName(const QString &component)
{
    // Windows opens the device whatever follows the first dot, and ignores trailing blanks
    // before it: "nul.txt" and "COM1 .log" are devices too. Leading blanks are kept by the
    // path rules of today's Windows, but not by every API and version of it; a name like
    // " CON" serves no game, so it is refused as the device it may become.
    QString stem = component.left(component.indexOf(QLatin1Char('.'))).trimmed();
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

}

bool isValidUnicodeName(const QString &c)
{
    for (int i = 0; i < c.size(); ++i) {
        const QChar ch = c.at(i);
        if (ch.isHighSurrogate() && i + 1 < c.size() && c.at(i + 1).isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            return false;
    }
    return true;
}

bool isShortNameAlias(const QString &c)
{
    const int dot = c.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? c : c.left(dot);
    if (dot >= 0 && (c.indexOf(QLatin1Char('.'), dot + 1) >= 0 || c.size() - dot - 1 > 3))
        return false;
    const int tilde = base.lastIndexOf(QLatin1Char('~'));
    if (tilde < 1 || tilde == base.size() - 1 || base.size() > 8)
        return false;
    for (int i = tilde + 1; i < base.size(); ++i) {
        if (base.at(i) < QLatin1Char('0') || base.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

namespace {

bool isSafeComponent(const QString &c, PathRules rules)
{
    if (!isValidUnicodeName(c))
        return false;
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
    if (c.endsWith(QLatin1Char('.')) || c.endsWith(QLatin1Char(' ')) || isShortNameAlias(c))
        return false;
    return !isReservedDeviceName(c);
}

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
