#pragma once

#include <QByteArray>
#include <QString>

// Numbered game files as the transfer and mirror tests publish them: file i is named after a
// pattern with i, zero-padded, in place of "%1", and holds incompressible bytes that are the
// same on every run.
class NumberedFiles
{
public:
    // File i is named after pattern ("Data/f%1.pak", i written with digits digits) and holds
    // size + i * growth bytes drawn from seed + i.
    NumberedFiles(const QString &pattern, int digits, qint64 size, qint64 growth, quint32 seed);

    QString name(int i) const;
    QByteArray content(int i) const;
    QString md5(int i) const;
    // The number of the file among the first count that a request path ("/zeph2/<name>", as
    // the launcher asks) names; -1 for any other path.
    int numberAsked(const QByteArray &path, int count) const;
    // Writes the first count files below root, and beside them a "version.xml" that lists
    // nothing (the tests ask for each file by name); false when something could not be written.
    bool writeServed(const QString &root, int count) const;

private:
    QString pattern;
    int digits;
    qint64 size;
    qint64 growth;
    quint32 seed;
};
