#pragma once

#include "core/net/downloadentry.h"
#include "core/net/filejob.h" // TransferTiming
#include "core/update/fetchattempts.h"
#include "core/webpanel/openratelimit.h"

#include <QMainWindow>
#include <QPoint>
#include <functional>
#include <string>

class BrowserHost;
class Downloader;
struct DownloaderOptions;
class FileOperations;
class InstanceLock;
class QThread;
class QTimer;
class UpdateRun;
struct UpdaterUi;

// The launcher's only main window and the hub of the system: it owns the form, the download
// worker and its thread, the update run and the news panel window, and wires them together.
// Slot bodies live with their subsystem (app/, update/, webpanel/, settings/); each calls a
// small unit of the core library. The update itself is the UpdateRun's: its slots here only
// pass on to it, and the window draws what it reports.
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
    // The same with the transfers' stall, rate and retry rules at timing instead of the
    // launcher's (tests shorten them, so that a stalled server is given up in a moment).
    Updater(const QString &updateHost, int updatePort, const TransferTiming &timing, QWidget *parent = nullptr);
    Updater(const DownloaderOptions &server, const TransferTiming &timing, QWidget *parent = nullptr);
    ~Updater() override;

    // Keeps the news panel window over the banner rectangle.
    void PlaceWebPanel();

    // The game folder's lock, released for the successor after a self-update and before the
    // exit question's immediate exit.
    void setInstanceLock(InstanceLock *lock);
    // Replace the file operations and the process start of the self-update (tests make them fail).
    using StartSuccessor = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setSelfUpdateSeams(FileOperations *files, StartSuccessor start);
    // See UpdateRun::setSuccessorWait.
    void setSuccessorWait(int ms);

signals:
    void DownloadFile(QString dir, QString file);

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
    void ManifestFailed();
    void PlayAllowed(bool complete);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setUp(Downloader *worker, const TransferTiming &timing, FolderAccess access = FolderAccess::Writable);
    void stopWorker();
    void connectRun();
    void keepDialogAbovePanel();
    void createWebPanel();
    void pollReadyState(QTimer *timer);
    void pollTitle();
    void LoadScreenSize();
    bool SaveScreenSize(const QString &value);

    UpdaterUi *ui = nullptr;
    QWidget *webPanel = nullptr;
    BrowserHost *browser = nullptr; // the engine in webPanel; owned by it
    QTimer *readyPoll = nullptr; // waits for the latest news page load, then scripts it
    QTimer *titlePoll = nullptr; // one per panel, for the window's lifetime
    OpenRateLimit openLimit;     // of the page's open requests
    QThread *workerThread = nullptr;
    Downloader *downloader = nullptr;
    QPoint dragOffset;

    UpdateRun *run = nullptr; // the update, on the GUI thread
    InstanceLock *instanceLock = nullptr; // given back before the exit question's immediate exit
};
