// The update passes, as the window shows them: the UpdateRun runs them, and each report of it
// is drawn here.
#include "gui/app/updater.h"
#include "gui/app/updaterui.h"

#include "core/net/downloader.h"
#include "core/update/updaterun.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

void Updater::connectRun()
{
    connect(run, &UpdateRun::status, this, &Updater::SetUserMessage);
    connect(run, &UpdateRun::fileBarRange, this, [this](int maximum) { ui->downloadProgress_C->setRange(0, maximum); });
    connect(run, &UpdateRun::fileBarValue, ui->downloadProgress_C, &QProgressBar::setValue);
    connect(run, &UpdateRun::totalBarRange, this, [this](int maximum) { ui->downloadProgress->setRange(0, maximum); });
    connect(run, &UpdateRun::totalBarValue, ui->downloadProgress, &QProgressBar::setValue);
    connect(run, &UpdateRun::playAllowed, this, &Updater::PlayAllowed);
    connect(run, &UpdateRun::passwordDemanded, this, &Updater::PasswordRequired);
}

void Updater::Stage2()
{
    run->stage2();
}

void Updater::Stage3()
{
    run->stage3();
}

void Updater::FileDownloaded(QString downloadedFile)
{
    run->fileDownloaded(downloadedFile);
}

void Updater::BytesDownloaded(int deltaBytes, float downloadSpeed)
{
    run->bytesDownloaded(deltaBytes, downloadSpeed);
}

void Updater::ManifestFailed()
{
    run->manifestFailed();
}

void Updater::PlayAllowed(bool complete)
{
    ui->launchGame->setEnabled(true);
    if (complete)
        ui->launchGame->show();
}
