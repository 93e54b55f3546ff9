#include "core/tracelog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Held while a message is written, so that a thread still tracing as the log goes away (a
// check pass left to finish on its own) never writes to a log that is being destroyed.
QMutex installedMutex;
TraceLog *installed = nullptr;
QtMessageHandler previousHandler = nullptr;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&installedMutex);
        if (installed)
            installed->write(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

}

struct TraceLog::State
{
    QString path;
    qint64 maxBytes = 0;
    QMutex mutex;
    QFile file;
    bool wasInstalled = false;

    bool open()
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        file.setFileName(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    // The full log becomes the one old copy; a copy older than that is dropped.
    void rotate()
    {
        file.close();
        const QString old = path + QStringLiteral(".1");
        QFile::remove(old);
        if (!QFile::rename(path, old))
            QFile::remove(path);
        open();
    }
};

QString TraceLog::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Pellwick/pellwick.log");
}

TraceLog::TraceLog(const QString &path, qint64 maxBytes)
    : d(new State)
{
    d->path = path;
    d->maxBytes = maxBytes;
    d->open();
}

TraceLog::~TraceLog()
{
    if (d->wasInstalled) {
        qInstallMessageHandler(previousHandler);
        QMutexLocker lock(&installedMutex);
        installed = nullptr;
    }
}

void TraceLog::install()
{
    {
        QMutexLocker lock(&installedMutex);
        installed = this;
    }
    d->wasInstalled = true;
    previousHandler = qInstallMessageHandler(handle);
}

QString TraceLog::scrubbed(const QString &line)
{
    // scheme://user:password@host -> scheme://host; a header that carries credentials loses its value.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s@]*@"));
    static const QRegularExpression authorization(QStringLiteral("((?:proxy-)?authorization\\s*[:=]\\s*).*"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString out = line;
    out.replace(userInfo, QStringLiteral("\\1"));
    out.replace(authorization, QStringLiteral("\\1(removed)"));
    return out;
}

void TraceLog::write(const QString &line)
{
    const QByteArray bytes = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                              + scrubbed(line).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n'))
                                 .toUtf8()
                                 .left(int(qMin<qint64>(d->maxBytes, 64 * 1024)));
    QMutexLocker lock(&d->mutex);
    if (!d->file.isOpen())
        return;
    if (d->file.size() + bytes.size() > d->maxBytes)
        d->rotate();
    if (d->file.isOpen()) {
        d->file.write(bytes);
        d->file.flush(); // a launcher that crashes or is killed keeps what it said
    }
}
