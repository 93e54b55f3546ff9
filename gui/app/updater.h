#pragma once

#include "core/net/downloadentry.h"
#include "core/update/fetchattempts.h"
#include "core/webpanel/openratelimit.h"

#include <QMainWindow>
#include <QPoint>
#include <functional>
#include <string>

class CheckPass;
class BrowserHost;
class Downloader;
struct DownloaderOptions;
class FileOperations;
class InstanceLock;
class QThread;
class QTimer;
struct UpdaterUi;

// The launcher's only main window and the hub of the system: it owns the form, the download
// worker and its thread and the news panel window, and wires them together. Slot bodies live
// with their subsystem (app/, update/, webpanel/, settings/); each calls a small unit of the
// core library.
class Updater : public QMainWindow
{
    Q_OBJECT

public:
    // How the start-up found the game folder.
    enum class FolderAccess {
        Writable,
        // Nothing can be written there (read-only, full, no rights): the window says so, the
        // game may be played as it is, and nothing is fetched.
        NotWritable,
    };

    // Updates from the server the launcher was built for.
    explicit Updater(QWidget *parent = nullptr);
    explicit Updater(FolderAccess access, QWidget *parent = nullptr);
    Updater(const QString &updateHost, int updatePort, QWidget *parent = nullptr);
    Updater(const DownloaderOptions &server, QWidget *parent = nullptr);
    ~Updater() override;

    // Keeps the news panel window over the banner rectangle.
    void PlaceWebPanel();

    // The game folder's lock, released for the successor after a self-update and before the
    // exit question's immediate exit.
    void setInstanceLock(InstanceLock *lock);
    // Replace the file operations and the process start of the self-update (tests make them fail).
    using StartSuccessor = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setSelfUpdateSeams(FileOperations *files, StartSuccessor start);

signals:
    void DownloadFile(QString dir, QString file);
    // Asks the worker for a queued file, bounded by the size the manifest states.
    void Fetch(DownloadEntry entry);

public slots:
    void Stage2();
    void Stage3();
    int FindProcessId(const std::wstring &processName);
    void PasswordRequired();
    void BytesDownloaded(int deltaBytes, float downloadSpeed);
    void FileDownloaded(QString downloadedFile);
    void UpdateMySelf();
    void LaunchGame();
    void OpenAutoPlay();
    void OpenAuto6Account();
    void OpenConfigDlg();
    void SetUserMessage(QString message);
    void OnOpenHomePage();
    void OnOpenDonatePage();
    void OnOpenRegisterPage();
    void OnClickBanner();
    void LoadWebPage(QString url);

private slots:
    void onResSmall();
    void onResLarge();
    void OnExit();
    void OnMinimize();
    void CheckPassFinished(const QList<DownloadEntry> &queue, qint32 queuedKB);
    void ManifestFailed();
    void ReleaseRefused(QString reason);
    void FileEnded(QString dir, QString file, bool whole);
    void CurrentFileBytes(qint64 bytes);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setUp(Downloader *worker, FolderAccess access = FolderAccess::Writable);
    void stopWorker();
    void connectTransfers();
    void fillTransfers();
    void dropTransfers();
    void keepDialogAbovePanel();
    void createWebPanel();
    void pollReadyState(QTimer *timer);
    void pollTitle();
    void LoadScreenSize();
    bool SaveScreenSize(const QString &value);
    // At the end of an update that fetched nothing: swaps in a new image left by an earlier
    // start. True when the launcher is restarting, and the update must not be shown as done.
    bool retryPendingSelfUpdate();
    void swapInNewImage(const QString &runningImage);

    UpdaterUi *ui = nullptr;
    QWidget *webPanel = nullptr;
    BrowserHost *browser = nullptr; // the engine in webPanel; owned by it
    QTimer *readyPoll = nullptr; // waits for the latest news page load, then scripts it
    QTimer *titlePoll = nullptr; // one per panel, for the window's lifetime
    OpenRateLimit openLimit;     // of the page's open requests
    QThread *workerThread = nullptr;
    Downloader *downloader = nullptr;
    QPoint dragOffset;

    // Update state, driven by the stages on the GUI thread.
    CheckPass *checkPass = nullptr;
    QList<DownloadEntry> downloadQueue;
    QList<DownloadEntry> inFlight; // asked of the worker and not yet ended, in the order asked
    int endedEchoes = 0;           // FileDownloaded reports still to come for ended game files
    QTimer *passDelay = nullptr;   // spaces out passes while the server is away
    qint32 totalKB = 0;
    DownloadEntry currentEntry;
    qint64 fileBytes = 0;
    qint64 downloadedKB = 0;
    FetchAttempts fetchAttempts;

    // Self-update.
    bool restarting = false;
    bool selfUpdateTried = false; // a swap was attempted in this run
    InstanceLock *instanceLock = nullptr;
    FileOperations *fileOperations = nullptr;
    StartSuccessor startSuccessor;
};
