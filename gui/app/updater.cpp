#include "gui/app/updater.h"
#include "gui/app/updaterui.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>

// The pictures are compiled into this static library; the linker would drop them unless
// something refers to them.
static void initResources()
{
    Q_INIT_RESOURCE(pellwick);
}

Updater::Updater(QWidget *parent)
    : QMainWindow(parent)
    , ui((initResources(), new UpdaterUi))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Pellwick"));
    setStyleSheet(QStringLiteral("background:transparent"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    workerThread = new QThread;

    connect(ui->launchGame, SIGNAL(clicked()), this, SLOT(LaunchGame()));
    connect(ui->btnQuit, SIGNAL(clicked()), this, SLOT(OnExit()));
    connect(ui->btnExit, SIGNAL(clicked()), this, SLOT(OnExit()));
    connect(ui->btnMini, SIGNAL(clicked()), this, SLOT(OnMinimize()));

    ui->launchGame->setEnabled(false);
    SetUserMessage(QStringLiteral("Đang kết nối máy chủ"));
    ui->btnBanner->hide();

    workerThread->start(QThread::InheritPriority);
}

Updater::~Updater()
{
    delete ui;
    stopWorker();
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
    ui->userInformation->setText(QStringLiteral("<b><font color=\"white\">") + message
                                 + QStringLiteral("</font></b>"));
}
