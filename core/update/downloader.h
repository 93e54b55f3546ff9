#pragma once

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QFile;
class QNetworkAccessManager;
class QTimer;

// Fetches files of the update server into the game folder (the working folder), one at a time.
// Lives on a worker thread of its own: move it there before the thread starts and connect the
// thread's started() to Connect(), which creates everything the worker owns on that thread and
// fetches the manifest "version.xml" at once. Every later file is asked for with DownloadFile.
// Bytes go straight into the target file as they arrive; a transfer that receives nothing for
// 5 seconds starts again from its first byte on a fresh connection.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Talks to the update server chosen when the launcher was built.
    explicit Downloader(QObject *parent = nullptr);
    Downloader(const QString &host, int port, QObject *parent = nullptr);
    ~Downloader() override;

    // Text of NetworkError for a transfer that ended with code; empty for NoError.
    static QString errorMessage(QNetworkReply::NetworkError code);

signals:
    // The server refused the request for lack of valid credentials; the worker waits for Login.
    void PasswordRequired();
    // deltaBytes of the current file arrived since the previous report (sent every 100 ms, also
    // with 0); downloadSpeed is the average of the last second in KB/s.
    void BytesDownloaded(int deltaBytes, float downloadSpeed);
    // The current transfer ended, whether or not it succeeded; the name carries no folder.
    // Not sent for a manifest that failed to arrive: see ManifestFailed.
    void FileDownloaded(QString downloadedFile);
    // A transfer failed; bIsHeavy is always true.
    void NetworkError(QString message, bool bIsHeavy);
    // "version.xml" could not be fetched whole (no connection, connection lost, an HTTP status
    // other than success or the password demand, an empty body). The local copy is removed.
    void ManifestFailed();

public slots:
    void Connect();
    // Uses pwd from now on and starts over with the manifest.
    void Login(QString pwd);
    // Fetches "/zeph2/" + dir + file into dir + file; dir is empty or ends in "/".
    void DownloadFile(QString dir, QString file);

private slots:
    void FilePart();
    void FileError(QNetworkReply::NetworkError code);
    void FileFinished(QNetworkReply *mreply);
    void Reconnect();
    void UpdateDownloadInfo();
    void UpdateSpeedInfo();

private:
    QNetworkAccessManager *createManager();
    QTimer *createTimer(int intervalMs, void (Downloader::*slot)());
    void abandonReply();
    bool isManifest() const;

    const QString host;
    const int port;

    float speed = 0;
    bool bIsDownloading = false;
    // 64-bit so that game files over 2 GiB are counted right; only deltas cross to the window.
    qint64 bytesReceived = 0;
    qint64 bytesReported = 0;
    qint64 bytesSinceSample = 0;
    QString password;
    QUrl serverUrl;
    QFile *targetFile = nullptr;
    QElapsedTimer speedClock;
    QTimer *reconnectTimer = nullptr;
    QTimer *speedTimer = nullptr;
    QTimer *downloadInfoTimer = nullptr;
    QString currentDir;
    QString currentFile;
    QPointer<QNetworkReply> reply;
    QNetworkAccessManager *manager = nullptr;
};
