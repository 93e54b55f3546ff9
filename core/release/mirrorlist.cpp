/*
 * Turns text into a list of mirror base addresses, refusing the whole list if one line is bad.
 * parseAddress checks and normalises a single address, and parse applies it line by line within
 * the size and count limits. parsePublished puts a digest check in front of parse, while builtIn
 * feeds it the text compiled into the program.
 */
#include "core/release/mirrorlist.h"

#include "core/buildconfig.h"
#include "core/digesttext.h"
#include "core/platform/digest.h"

namespace MirrorList {

bool parseAddress(const QString &text, QUrl *address, QString *error)
{
    // Clears *address and returns false, so each check below can refuse in one statement.
    auto refuse = [&](const char *why) {
        if (error)
            *error = QString::fromLatin1(why) + QStringLiteral(": ") + text;
        *address = QUrl();
        return false;
    };
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return refuse("not an address");
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return refuse("not http or https");
    if (!url.userInfo().isEmpty() || text.section(QLatin1String("//"), 1).section(QLatin1Char('/'), 0, 0).contains(QLatin1Char('@')))
        return refuse("user information in the address");
    if (url.host().isEmpty())
        return refuse("no host");
    if (url.hasQuery() || url.hasFragment())
        return refuse("a query or fragment in the address");
    // port() is -1 when the address names none, so this catches just an explicit 0.
    if (url.port() == 0)
        return refuse("port 0");
    QUrl base = url;
    QString path = base.path();
    // "/files//" becomes "/files", and a lone "/" becomes empty.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path);
    *address = base;
    return true;
}

bool parse(const QByteArray &text, QList<QUrl> *mirrors, QString *error)
{
    mirrors->clear();
    if (text.size() > MaxListBytes) {
        if (error)
            *error = QStringLiteral("the list is longer than %1 bytes").arg(MaxListBytes);
        return false;
    }
    QList<QUrl> found;
    for (const QByteArray &line : text.split('\n')) {
        const QString address = QString::fromUtf8(line).trimmed();
        if (address.isEmpty())
            continue;
        QUrl url;
        if (!parseAddress(address, &url, error))
            return false;
        // Tested before appending: the sixteenth address is still taken, and a seventeenth refuses
        // the list.
        if (found.size() == MaxMirrors) {
            if (error)
                *error = QStringLiteral("more than %1 mirrors").arg(MaxMirrors);
            return false;
        }
        found.append(url);
    }
    *mirrors = found;
    return true;
}

bool parsePublished(const QByteArray &text, const QString &sha256, QList<QUrl> *mirrors, QString *error)
{
    mirrors->clear();
    // The transfer bounds and checks the list already; its reader holds to the same rules, so
    // that no list reaches the servers on another word than the signed manifest's.
    if (text.size() > MaxListBytes || sha256.size() != 64
        || !sameDigest(QString::fromLatin1(Platform::sha256Of(text).toHex()), sha256)) {
        if (error)
            *error = QStringLiteral("it did not arrive whole with the published digest");
        return false;
    }
    return parse(text, mirrors, error);
}

QList<QUrl> builtIn()
{
    // Stays empty if parse refuses the text, since parse clears it first.
    QList<QUrl> mirrors;
    // The build refused a malformed list already; this reads what it let through.
    parse(QByteArray(BuildConfig::UpdateMirrors), &mirrors);
    return mirrors;
}

}
