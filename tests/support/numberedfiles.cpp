/*
 * Derives each file's name, bytes and digest from its number alone, so a test can recompute what
 * was published instead of storing it. writeServed() puts the same bytes on disk that content()
 * and md5() describe.
 */
#include "support/numberedfiles.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QDir>

NumberedFiles::NumberedFiles(const QString &pattern, int digits, qint64 size, qint64 growth, quint32 seed)
    : pattern(pattern)
    , digits(digits)
    , size(size)
    , growth(growth)
    , seed(seed)
{
}

QString NumberedFiles::name(int i) const
{
    return pattern.arg(i, digits, 10, QLatin1Char('0'));
}

QByteArray NumberedFiles::content(int i) const
{
    // With size 100, growth 10 and seed 7, file 3 has 130 bytes drawn from seed 10.
    return TestUtil::randomBytes(size + i * growth, seed + quint32(i));
}

QString NumberedFiles::md5(int i) const
{
    return md5Hex(content(i));
}

int NumberedFiles::numberAsked(const QByteArray &path, int count) const
{
    for (int i = 0; i < count; ++i) {
        if (path == "/zeph2/" + name(i).toUtf8())
            return i;
    }
    return -1;
}

bool NumberedFiles::writeServed(const QString &root, int count) const
{
    const QDir dir(root);
    if (!TestUtil::writeFile(dir.filePath(QStringLiteral("version.xml")), "<?xml version=\"1.0\"?><Files/>\n"))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!TestUtil::writeFile(dir.filePath(name(i)), content(i)))
            return false;
    }
    return true;
}
