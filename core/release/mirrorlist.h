#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The addresses of the servers that hold copies of the game files besides the main update
// server: the ones the launcher was built with, and the list a signed release publishes beside
// its manifest. Either comes from a source the player cannot change, but the published one
// travels over the network, so reading it is bounded and strict.
namespace MirrorList {

// More would only spread requests thinner; a list beyond these is no list the operator wrote.
constexpr int MaxMirrors = 16;
constexpr int MaxListBytes = 4096;

// One base address per line ("http://host[:port][/path]" or https), the files then lie under
// it as under the main server. Empty lines and white space around an address are ignored.
// Anything else refuses the whole list (returns false, *mirrors empty, *error says why): another
// scheme, user information (a mirror never sees credentials), a query or fragment, no host, a
// port of 0, more than MaxMirrors addresses or more than MaxListBytes bytes. A trailing "/" is
// dropped so that every address joins with a file's path the same way.
bool parse(const QByteArray &text, QList<QUrl> *mirrors, QString *error = nullptr);

// The list a signed manifest names by its SHA-256 (64 hexadecimal digits), as it arrived: parse
// of text when text is no longer than MaxListBytes and its digest is sha256, else false with
// *mirrors empty and *error saying that it did not arrive whole with the published digest.
bool parsePublished(const QByteArray &text, const QString &sha256, QList<QUrl> *mirrors,
                    QString *error = nullptr);

// One address of such a list; false for anything parse would refuse.
bool parseAddress(const QString &text, QUrl *address, QString *error = nullptr);

// The mirrors the launcher was built with (PELLWICK_UPDATE_MIRRORS), in the order given.
QList<QUrl> builtIn();

}
