// The main window's screen-size buttons, its settings dialog and the client's outside
// configuration tools.
#include "gui/app/updater.h"
#include "gui/app/updaterui.h"
#include "gui/settings/autodialog.h"

#include "core/settings/screensize.h"

#include <QButtonGroup>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>

namespace {

const char ConfigTool[] = "./config.exe";
const char AccountTool[] = "./ConfigAuto.exe";

QString hostFile()
{
    return QLatin1String(ScreenSize::HostFile);
}

// Checks the button of value, or neither when the file holds no recognised value. An exclusive
// group never lets its checked button go, so it is opened for a moment to clear both.
void showScreenSize(UpdaterUi *ui, const QString &value)
{
    if (value == QLatin1String(ScreenSize::Small)) {
        ui->radioSmall->setChecked(true);
    } else if (value == QLatin1String(ScreenSize::Large)) {
        ui->radioLarge->setChecked(true);
    } else {
        QButtonGroup *group = ui->radioSmall->group();
        if (group)
            group->setExclusive(false);
        ui->radioSmall->setChecked(false);
        ui->radioLarge->setChecked(false);
        if (group)
            group->setExclusive(true);
    }
}

} // namespace

void Updater::LoadScreenSize()
{
    showScreenSize(ui, ScreenSize::load(hostFile()));
}

bool Updater::SaveScreenSize(const QString &value)
{
    switch (ScreenSize::save(hostFile(), value)) {
    case ScreenSize::SaveResult::Written:
        return true;
    case ScreenSize::SaveResult::FileMissing:
        QMessageBox::warning(this, QStringLiteral("Thông báo"), QStringLiteral("Không tìm thấy file host.ini"),
                             QMessageBox::Ok);
        return false;
    case ScreenSize::SaveResult::Failed:
        break;
    }
    return false;
}

// A click has already moved the check to the clicked button; when the file kept its old value
// the buttons go back to showing what the file holds.
void Updater::onResSmall()
{
    if (!SaveScreenSize(QLatin1String(ScreenSize::Small)))
        LoadScreenSize();
}

void Updater::onResLarge()
{
    if (!SaveScreenSize(QLatin1String(ScreenSize::Large)))
        LoadScreenSize();
}

void Updater::OpenAutoPlay()
{
    auto *dialog = new AutoDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

void Updater::OpenConfigDlg()
{
    if (!QFile::exists(QLatin1String(ConfigTool))) {
        QMessageBox::critical(nullptr, QStringLiteral("Pellwick"),
                              QStringLiteral("Không tìm thấy file config vui lòng liên hệ BQT để được giúp đỡ"),
                              QMessageBox::Ok);
        return;
    }
    // Program and argument apart, so nothing is split; the tool inherits the game folder.
    QProcess::startDetached(QLatin1String(ConfigTool), {QStringLiteral("-fl")});
}

void Updater::OpenAuto6Account()
{
    if (QFile::exists(QLatin1String(AccountTool)))
        QProcess::startDetached(QLatin1String(AccountTool), QStringList());
}
