#include "core/release/rollbackstore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
constexpr qint64 MaxFileBytes = 64;
}

RollbackStore::RollbackStore(const QString &gameFolder) : path(QDir(gameFolder).filePath(fileName())) {}

qint64 RollbackStore::highest() const
{
    return read().value;
}

RollbackStore::Kept RollbackStore::read() const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {0, file.exists()};
    const QByteArray text = file.read(MaxFileBytes).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return {ok && value > 0 ? value : 0, false};
}

bool RollbackStore::accept(qint64 timestamp, QString *reason)
{
    const Kept stored = read();
    const qint64 kept = stored.value;
    if (timestamp < 0 || timestamp < kept) {
        *reason = QStringLiteral("release timestamp %1 is older than %2, accepted before").arg(timestamp).arg(kept);
        return false;
    }
    // A kept file that cannot be read may hold a higher value than the one at hand: it is left
    // as it is rather than risk lowering it.
    if (timestamp == kept || stored.unreadable)
        return true;
    // Written aside and renamed, so a crash leaves either the old value or the new one.
    QSaveFile file(path);
    const QByteArray text = QByteArray::number(timestamp) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *reason = QStringLiteral("cannot record release timestamp %1 in \"%2\": %3")
                      .arg(timestamp)
                      .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}
