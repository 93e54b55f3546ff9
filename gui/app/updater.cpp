#include "gui/app/updater.h"
#include "gui/app/statusline.h"
#include "gui/app/updaterui.h"

#include "core/blocks/blockfilejob.h"
#include "core/buildconfig.h"
#include "core/net/downloader.h"
#include "core/release/mirrorlist.h"
#include "core/update/updaterun.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

// The status line as a trace, off by default: QT_LOGGING_RULES="pellwick.status.debug=true"
// lets support staff and the end-to-end tests follow an update from a console.
Q_LOGGING_CATEGORY(lcStatus, "pellwick.status", QtWarningMsg)

// The update server, release key and mirrors the launcher was built with, at host and port
// when they are given.
static DownloaderOptions builtInOptions(const QString &host = QString(), int port = 0)
{
    DownloaderOptions options;
    if (!host.isEmpty()) {
        options.server.host = host;
        options.server.port = port;
    }
    options.mirrors = MirrorList::builtIn();
    return options;
}

// The pictures are compiled into this static library; the linker would drop them unless
// something refers to them.
static void initResources()
{
    Q_INIT_RESOURCE(pellwick);
}

Updater::Updater(QWidget *parent)
    : Updater(FolderAccess::Writable, parent)
{
}

Updater::Updater(FolderAccess access, QWidget *parent)
    : QMainWindow(parent)
    , ui((initResources(), new UpdaterUi))
{
    setUp(new Downloader(builtInOptions()), TransferTiming(), access);
}

Updater::Updater(const QString &updateHost, int updatePort, QWidget *parent)
    : Updater(updateHost, updatePort, TransferTiming(), parent)
{
}

Updater::Updater(const DownloaderOptions &server, QWidget *parent)
    : Updater(server, TransferTiming(), parent)
{
}

Updater::Updater(const QString &updateHost, int updatePort, const TransferTiming &timing, QWidget *parent)
    : QMainWindow(parent)
    , ui((initResources(), new UpdaterUi))
{
    setUp(new Downloader(builtInOptions(updateHost, updatePort)), timing);
}

Updater::Updater(const DownloaderOptions &server, const TransferTiming &timing, QWidget *parent)
    : QMainWindow(parent)
    , ui((initResources(), new UpdaterUi))
{
    setUp(new Downloader(server), timing);
}

void Updater::setUp(Downloader *worker, const TransferTiming &timing, FolderAccess access)
{
    const bool updating = access == FolderAccess::Writable;
    workerThread = new QThread(this);
    downloader = worker;
    downloader->setTiming(timing);
    // A changed large file with a block map and an old copy costs the bytes that changed.
    downloader->setFileJobMaker(std::make_shared<BlockFileJobMaker>());
    if (updating) {
        downloader->moveToThread(workerThread);
        connect(workerThread, &QThread::finished, downloader, &QObject::deleteLater);
    } else {
        downloader->setParent(this); // never started: it stays idle on this thread
    }
    run = new UpdateRun(downloader->releaseKey(), this);
    run->attach(downloader);
    // "--verify", for support staff: every game file is read again instead of trusting the
    // digests kept from earlier starts.
    run->setUseDigestCache(!QCoreApplication::arguments().contains(QStringLiteral("--verify")));

    connect(workerThread, SIGNAL(started()), downloader, SLOT(Connect()));
    connect(this, SIGNAL(DownloadFile(QString,QString)), downloader, SLOT(DownloadFile(QString,QString)));
    // The worker starts before the window's widgets and the news panel are made, which take a
    // few hundred milliseconds (the widgets' images, the web engine's process), so that the
    // manifest is on its way meanwhile. Everything the worker reports to is connected above;
    // what it reports waits in this thread's queue until the window is whole.
    if (updating)
        workerThread->start(QThread::InheritPriority);

    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Pellwick"));
    setStyleSheet(QStringLiteral("background:transparent"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    connect(ui->launchGame, SIGNAL(clicked()), this, SLOT(LaunchGame()));
    connect(ui->btnQuit, SIGNAL(clicked()), this, SLOT(OnExit()));
    connect(ui->btnExit, SIGNAL(clicked()), this, SLOT(OnExit()));
    connect(ui->btnMini, SIGNAL(clicked()), this, SLOT(OnMinimize()));
    connect(ui->btnConfig, SIGNAL(clicked()), this, SLOT(OpenConfigDlg()));
    connect(ui->btnHomePage, SIGNAL(clicked()), this, SLOT(OnOpenHomePage()));
    connect(ui->btnDonatePage, SIGNAL(clicked()), this, SLOT(OnOpenDonatePage()));
    connect(ui->btnRegisterPage, SIGNAL(clicked()), this, SLOT(OnOpenRegisterPage()));
    connect(ui->btnBanner, SIGNAL(clicked()), this, SLOT(OnClickBanner()));
    connect(ui->btnAuto, SIGNAL(clicked()), this, SLOT(OpenAutoPlay()));
    connectRun();

    ui->launchGame->setEnabled(false);
    SetUserMessage(QStringLiteral("Đang kết nối máy chủ"));
    ui->btnBanner->hide();

    auto *sizeGroup = new QButtonGroup(this);
    sizeGroup->addButton(ui->radioSmall);
    sizeGroup->addButton(ui->radioLarge);
    // Connected only after the load: checking a button from code must not rewrite the file.
    LoadScreenSize();
    connect(ui->radioSmall, SIGNAL(clicked()), this, SLOT(onResSmall()));
    connect(ui->radioLarge, SIGNAL(clicked()), this, SLOT(onResLarge()));

    createWebPanel();

    if (!updating) {
        // Every fetch would fail on the disk, and a failed start would hide the reason; the
        // player is told and may play with the files as they are.
        SetUserMessage(QStringLiteral("Không ghi được vào thư mục trò chơi"));
        ui->launchGame->setEnabled(true);
    }
}

Updater::~Updater()
{
    stopWorker();
    delete ui;
}

void Updater::stopWorker()
{
    if (!workerThread)
        return;
    // The worker's objects live on its thread; ending the thread's loop lets them be deleted
    // there before the thread object goes away.
    workerThread->quit();
    workerThread->wait();
    delete workerThread;
    workerThread = nullptr;
}

void Updater::SetUserMessage(QString message)
{
    // Messages carry file names from the manifest; the player must read a name, not see it
    // drawn as markup. The fixed texts hold no markup, so escaping the whole message is safe.
    ui->userInformation->setText(QStringLiteral("<b><font color=\"white\">") + message.toHtmlEscaped()
                                 + QStringLiteral("</font></b>"));
    // The font may have changed since the last message (another screen, other scaling).
    StatusLine::keepLineCentred(ui->userInformation);
    qCDebug(lcStatus).noquote() << message;
}
