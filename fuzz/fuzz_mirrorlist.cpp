// The mirror list published beside a signed manifest: an accepted list holds only what its rules
// allow, and its addresses written out one per line read back as the same list.
#include "fuzz/fuzzcheck.h"

#include "core/release/mirrorlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<QUrl> mirrors;
    QString error;
    if (!MirrorList::parse(Fuzz::bytes(data, size), &mirrors, &error)) {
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
