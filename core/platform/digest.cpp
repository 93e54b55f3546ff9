/*
 * Builds the digest calls shared by all platforms on restart, addData and resultInto.
 */
#include "core/platform/digest.h"

namespace Platform {

QByteArray Digest::result()
{
    QByteArray digest(length(), Qt::Uninitialized);
    return resultInto(digest.data()) ? digest : QByteArray();
}

bool Digest::digestOf(const char *data, qint64 size, char *out)
{
    // Discards bytes added earlier and makes a finished object usable again for the next block.
    restart();
    addData(data, size);
    return resultInto(out);
}

QByteArray md5Of(const QByteArray &bytes)
{
    Md5Hash hash;
    hash.addData(bytes);
    return hash.result();
}

QByteArray sha256Of(const QByteArray &bytes)
{
    Sha256Hash hash;
    hash.addData(bytes);
    return hash.result();
}

}
