#pragma once

#include <QByteArray>
#include <QString>

// Reads a whole file of at most limit bytes. It reads one byte more than the limit, so that a
// larger file cannot pass for one cut short at it: such a file is refused as a whole, as is one
// that cannot be opened; error (when given) then says why.
bool readBounded(const QString &path, qint64 limit, QByteArray *content, QString *error = nullptr);
