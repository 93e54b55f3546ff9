// The buttons that open the game's web pages in the system's browser.
#include "gui/app/updater.h"

#include "core/buildconfig.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

void openPage(const QString &address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace

void Updater::OnOpenHomePage()
{
    openPage(QString::fromUtf8(BuildConfig::HomePage));
}

void Updater::OnOpenDonatePage()
{
    openPage(QString::fromUtf8(BuildConfig::DonatePage));
}

void Updater::OnOpenRegisterPage()
{
    openPage(QString::fromUtf8(BuildConfig::RegisterPage));
}

void Updater::OnClickBanner()
{
    openPage(QString::fromUtf8(BuildConfig::NewsPage));
}
