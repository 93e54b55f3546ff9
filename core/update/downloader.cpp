#include "core/update/downloader.h"

#include "core/buildconfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <climits>

namespace {

const QString ManifestName = QStringLiteral("version.xml");
const QString ServerFolder = QStringLiteral("/zeph2/");
const QString UserName = QStringLiteral("anonymous");
constexpr int ReconnectMs = 5000;
constexpr int SpeedSampleMs = 1000;
constexpr int ProgressMs = 100;
// Each chunk goes to disk at once, so this bounds the memory a transfer takes.
constexpr qint64 ReadBufferBytes = 262144;

bool arrivedWhole(const QNetworkReply *reply, qint64 bytes)
{
    // Redirects are not followed, so anything but a 2xx answer holds no manifest.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 && bytes > 0;
}

}

Downloader::Downloader(QObject *parent)
    : Downloader(QString::fromUtf8(BuildConfig::UpdateHost), BuildConfig::UpdatePort, parent)
{
}

Downloader::Downloader(const QString &host, int port, QObject *parent)
    : QObject(parent)
    , host(host)
    , port(port)
{
}

Downloader::~Downloader()
{
    // Tear down a transfer still in flight while the members it reports into still exist.
    if (manager) {
        manager->disconnect(this);
        if (reply)
            reply->disconnect(this);
        delete manager;
    }
}

QString Downloader::errorMessage(QNetworkReply::NetworkError code)
{
    const QString number = QString::number(int(code));
    if (code == QNetworkReply::NoError)
        return QString();
    if (code >= QNetworkReply::ConnectionRefusedError && code <= QNetworkReply::TimeoutError)
        return QStringLiteral("Networking error (") + number + QLatin1Char(')');
    if ((code >= QNetworkReply::ProxyConnectionRefusedError
         && code <= QNetworkReply::ProxyAuthenticationRequiredError)
        || code == QNetworkReply::UnknownProxyError)
        return QStringLiteral("Proxy error (") + number + QLatin1Char(')');
    if (code == QNetworkReply::AuthenticationRequiredError)
        return QStringLiteral("Password required");
    return QStringLiteral("Server error (") + number + QLatin1Char(')');
}

void Downloader::Connect()
{
    qDebug() << "Downloader::Connect";
    // A manifest left by an earlier run must never be read as this run's.
    QFile::remove(ManifestName);

    serverUrl = QUrl();
    serverUrl.setScheme(QStringLiteral("http"));
    serverUrl.setPort(port);
    serverUrl.setHost(host);
    serverUrl.setUserName(UserName);
    speed = 0;
    currentFile.clear();

    manager = createManager();
    targetFile = new QFile(this);
    reconnectTimer = createTimer(ReconnectMs, &Downloader::Reconnect);
    speedTimer = createTimer(SpeedSampleMs, &Downloader::UpdateSpeedInfo);
    downloadInfoTimer = createTimer(ProgressMs, &Downloader::UpdateDownloadInfo);

    bytesSinceSample = 0;
    speedClock.start();
    speedTimer->start();
    downloadInfoTimer->start();

    Login(QString());
}

void Downloader::Login(QString pwd)
{
    qDebug() << "Downloader::Login";
    password = pwd;
    serverUrl.setPassword(password);
    // Sampling pauses while the player is asked for a password; without this the speed shown
    // after the password would stay frozen at its last value.
    if (!speedTimer->isActive()) {
        bytesSinceSample = 0;
        speedClock.restart();
        speedTimer->start();
    }
    DownloadFile(QString(), ManifestName);
}

void Downloader::DownloadFile(QString dir, QString file)
{
    serverUrl.setHost(host);
    QUrl url = serverUrl;
    url.setPath(ServerFolder + dir + file);
    qDebug().noquote() << "Downloader::DownloadFile" << url.toDisplayString(QUrl::RemoveUserInfo);

    bytesReceived = 0;
    bytesReported = 0;
    currentDir = dir;
    currentFile = file;
    abandonReply();
    targetFile->close();
    targetFile->setFileName(dir + file);

    if (!dir.isEmpty())
        QDir().mkpath(dir);
    if (!file.isEmpty() && targetFile->exists())
        targetFile->remove();
    // Unbuffered: every chunk is on disk as soon as it has arrived.
    targetFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);

    bIsDownloading = true;
    reply = manager->get(QNetworkRequest(url));
    reply->setReadBufferSize(ReadBufferBytes);
    connect(reply, &QNetworkReply::readyRead, this, &Downloader::FilePart);
    connect(reply, QOverload<QNetworkReply::NetworkError>::of(&QNetworkReply::error),
            this, &Downloader::FileError);
    reconnectTimer->start();
}

void Downloader::FilePart()
{
    const QByteArray bytes = reply->readAll();
    targetFile->write(bytes);
    reconnectTimer->start();
    bytesReceived += bytes.size();
    bytesSinceSample += bytes.size();
}

void Downloader::FileError(QNetworkReply::NetworkError code)
{
    qDebug() << "Downloader::FileError" << code;
    const QString message = errorMessage(code);
    if (message.isEmpty())
        return;
    emit NetworkError(message, true);
    if (code == QNetworkReply::AuthenticationRequiredError) {
        emit PasswordRequired();
        bIsDownloading = false;
        reconnectTimer->stop();
        speedTimer->stop();
    }
}

void Downloader::FileFinished(QNetworkReply *mreply)
{
    qDebug() << "Downloader::FileFinished";
    mreply->deleteLater();
    if (mreply != reply)
        return; // given up in favour of a newer transfer

    reply->disconnect(this);
    reply = nullptr;
    const qint64 received = bytesReceived;
    bytesReported = 0;
    bytesReceived = 0;
    // Also after a password demand: the file is not held open while the player types.
    targetFile->close();
    if (!bIsDownloading)
        return;

    bIsDownloading = false;
    reconnectTimer->stop();
    // A failed game file ends like a finished one and the next check pass fetches it again; a
    // failed manifest would read as an empty game folder instead, so it is reported apart.
    if (isManifest() && !arrivedWhole(mreply, received)) {
        targetFile->remove();
        emit ManifestFailed();
        return;
    }
    emit FileDownloaded(currentFile);
}

void Downloader::Reconnect()
{
    qDebug() << "Downloader::Reconnect";
    // The stalled connection may never answer again; a fresh manager opens a fresh one. The
    // stalled reply goes with the old manager.
    manager->disconnect(this);
    abandonReply();
    manager->deleteLater();
    manager = createManager();
    DownloadFile(currentDir, currentFile);
}

void Downloader::UpdateDownloadInfo()
{
    const qint64 delta = qMin<qint64>(bytesReceived - bytesReported, INT_MAX);
    emit BytesDownloaded(int(delta), speed);
    bytesReported += delta;
    downloadInfoTimer->start();
}

void Downloader::UpdateSpeedInfo()
{
    const qint64 ms = qMax<qint64>(speedClock.restart(), 1);
    speed = float((bytesSinceSample / 1024.0) / (ms / 1000.0));
    bytesSinceSample = 0;
    speedTimer->start();
}

QNetworkAccessManager *Downloader::createManager()
{
    auto *created = new QNetworkAccessManager(this);
    connect(created, &QNetworkAccessManager::finished, this, &Downloader::FileFinished);
    return created;
}

QTimer *Downloader::createTimer(int intervalMs, void (Downloader::*slot)())
{
    // Single-shot and re-armed by hand, so each one is a periodic timer that can be paused.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    connect(timer, &QTimer::timeout, this, slot);
    return timer;
}

// Stops listening to the current reply so that nothing it still sends is taken for the next
// transfer; an abort reaches FileFinished as a reply that is no longer current.
void Downloader::abandonReply()
{
    if (!reply)
        return;
    QNetworkReply *old = reply;
    reply = nullptr;
    old->disconnect(this);
    if (old->isRunning())
        old->abort();
}

bool Downloader::isManifest() const
{
    return currentDir.isEmpty() && currentFile == ManifestName;
}
