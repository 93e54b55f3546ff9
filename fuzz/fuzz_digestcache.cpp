// The digest cache in the game folder ("@ROOT@" in an input stands for the folder it lies in).
// What a load keeps, saved and loaded again, is kept again with the same digests.
#include "fuzz/fuzzcheck.h"

#include "core/update/digestcache.h"

#include <QDir>
#include <QFile>

namespace {

QStringList listedIn(const QByteArray &text)
{
    QStringList listed;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 7)
            listed << QString::fromUtf8(fields.at(6));
    }
    return listed;
}

QList<QByteArray> entryLines(const QString &root)
{
    QFile f(QDir(root).filePath(DigestCache::fileName()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    return lines.mid(2, lines.size() - 4); // neither the two lines of the head nor the trailer
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString root = Fuzz::folder();
    QByteArray text = Fuzz::bytes(data, size);
    text.replace("@ROOT@", QDir(root).absolutePath().toUtf8());
    if (!Fuzz::writeFile(DigestCache::fileName(), text))
        return 0;
    const QStringList listed = listedIn(text);
    const DigestCache first = DigestCache::load(root, listed);
    FUZZ_CHECK(first.size() <= listed.size());
    if (first.size() == 0)
        return 0;
    FUZZ_CHECK(first.save(root));
    const QList<QByteArray> saved = entryLines(root);
    FUZZ_CHECK(saved.size() == first.size());
    const DigestCache second = DigestCache::load(root, listed);
    FUZZ_CHECK(second.size() >= first.size());
    FUZZ_CHECK(second.save(root));
    const QList<QByteArray> again = entryLines(root);
    for (const QByteArray &line : saved)
        FUZZ_CHECK(again.contains(line));
    return 0;
}
