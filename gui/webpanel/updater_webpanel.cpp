// The news panel's side of the main window: creating the panel, loading the news page and the
// two polls that script the page and carry out its open requests.
#include "gui/app/updater.h"
#include "gui/app/updaterui.h"
#include "gui/webpanel/browserhost.h"
#include "gui/webpanel/pagescript.h"

#include "core/webpanel/openrequest.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QTimer>

namespace {
const int ReadyPollMs = 100;
const int TitlePollMs = 300;
}

void Updater::createWebPanel()
{
    browser = createBrowserHost(this);
    webPanel = browser->window();
    webPanel->resize(ui->btnBanner->size());
    webPanel->setContextMenuPolicy(Qt::NoContextMenu);
}

void Updater::LoadWebPage(QString url)
{
    if (!browser || url.isEmpty())
        return;
    browser->navigate(url);

    // A poll still waiting for an earlier load would script the new page a second time: the
    // latest load is the only one worth waiting for.
    if (readyPoll) {
        readyPoll->stop();
        readyPoll->deleteLater();
    }
    readyPoll = new QTimer(this);
    QTimer *timer = readyPoll;
    connect(timer, &QTimer::timeout, this, [this, timer] { pollReadyState(timer); });
    timer->start(ReadyPollMs);

    // Every show reloads the page; the title poll is started once and then serves every load.
    if (!titlePoll) {
        titlePoll = new QTimer(this);
        connect(titlePoll, &QTimer::timeout, this, &Updater::pollTitle);
        titlePoll->start(TitlePollMs);
    }
}

void Updater::pollReadyState(QTimer *timer)
{
    if (!browser || !browser->hasDocument())
        return;
    const QString state = browser->readyState();
    if (state != QLatin1String("complete") && state != QLatin1String("interactive"))
        return;
    timer->stop();
    timer->deleteLater();
    if (readyPoll == timer)
        readyPoll = nullptr;
    if (!browser->hasDocument())
        return;
    browser->runScript(QLatin1String(WebPanel::PageScript));
}

void Updater::pollTitle()
{
    if (!browser || !browser->hasDocument())
        return;
    const QString title = browser->title();
    if (!OpenRequest::isRequest(title))
        return;
    // Consumed first: an opener that spins the event loop must not meet the same request again.
    browser->setTitle(QString());
    const QUrl target = OpenRequest::openableUrl(title);
    if (target.isValid() && openLimit.allow())
        QDesktopServices::openUrl(target);
}
