// The mirror list published beside a signed manifest: an accepted list holds only what its rules
// allow, its addresses written out one per line read back as the same list, and the list a
// manifest names by its digest reads as that list and nothing else.
#include "fuzz/fuzzcheck.h"

#include "core/release/mirrorlist.h"

#include <QCryptographicHash>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    QList<QUrl> mirrors;
    QString error;
    const bool accepted = MirrorList::parse(input, &mirrors, &error);
    // The list a manifest names by its digest reads as the same list, and no other bytes do.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
    QList<QUrl> published;
    FUZZ_CHECK(MirrorList::parsePublished(input, digest, &published) == accepted);
    FUZZ_CHECK(published == mirrors);
    FUZZ_CHECK(!MirrorList::parsePublished(input + '\n', digest, &published) && published.isEmpty());
    if (!accepted) {
        FUZZ_CHECK(mirrors.isEmpty());
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(mirrors.size() <= MirrorList::MaxMirrors);
    QByteArray text;
    for (const QUrl &url : mirrors) {
        FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        FUZZ_CHECK(!url.host().isEmpty());
        FUZZ_CHECK(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment());
        FUZZ_CHECK(url.port() != 0);
        text += url.toEncoded() + '\n';
    }
    QList<QUrl> again;
    if (text.size() <= MirrorList::MaxListBytes) {
        FUZZ_CHECK(MirrorList::parse(text, &again, &error));
        FUZZ_CHECK(again == mirrors);
    }
    return 0;
}
