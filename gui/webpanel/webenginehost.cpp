#include "gui/webpanel/webenginehost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

const char StampName[] = "pellwick-navigation-stamp";
// Runs in the isolated world where the stamp lives, so the page can neither see nor fake it.
const char ReadyStateQuery[] = "[window.__pellwickNavigation || 0, document.readyState]";
// Empties the document in place: loading an empty page instead would create a document that a
// later navigation could mistake for its own.
const char EmptyDocument[] = "document.open();document.close();";

// A page that the player has touched may ask on the way out whether to leave it. Asked, the
// panel would either prompt the player or refuse and keep the page, so the launcher's reload
// would not happen. Listeners run in the order they were added and this one comes first, so
// the page's own never see the event; it lives in the isolated world, out of the page's reach.
const char NoLeavePrompt[] =
    "window.addEventListener('beforeunload',function(e){e.stopImmediatePropagation();},true);";

// Stands in for a window that the news page asks for (links with a target that get past the page
// script, such as middle clicks, or window.open). Answering with no page at all still let the
// engine request the address; this one refuses to load anything and is gone as soon as control
// returns to the event loop.
class DiscardedWindow final : public QWebEnginePage
{
public:
    explicit DiscardedWindow(QObject *parent)
        : QWebEnginePage(parent)
    {
        deleteLater();
    }

protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool) override { return false; }
};

// The page of a panel that must never put anything in front of the player: the launcher's news
// page is not allowed to open dialogs, prompts, file choosers or windows.
class SilentPage final : public QWebEnginePage
{
public:
    explicit SilentPage(QObject *parent)
        : QWebEnginePage(parent)
    {
        settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
    }

protected:
    QWebEnginePage *createWindow(WebWindowType) override { return new DiscardedWindow(this); }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
    }
    bool certificateError(const QWebEngineCertificateError &) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }
};

QString jsString(const QString &text)
{
    // A JSON array of one string is a valid script expression; [0] takes the string back out.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
           + QLatin1String("[0]");
}

}

BrowserHost *createBrowserHost(QWidget *owner)
{
    auto *view = new QWebEngineView(owner);
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    return new WebEngineHost(view);
}

WebEngineHost::WebEngineHost(QWebEngineView *view)
    : QObject(view)
    , view(view)
    , page(new SilentPage(view))
{
    view->setPage(page);
    QWebEngineScript noLeavePrompt;
    noLeavePrompt.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noLeavePrompt.setWorldId(QWebEngineScript::ApplicationWorld);
    noLeavePrompt.setSourceCode(QLatin1String(NoLeavePrompt));
    noLeavePrompt.setRunsOnSubFrames(true);
    page->scripts().insert(noLeavePrompt);
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        lastTitle = title;
    });
    // With the engine's error page off a failed load commits nothing, and the panel would go on
    // showing the previous page: it is emptied in place. The signal may arrive just after a newer
    // navigation has started; emptying the old document then costs nothing, the new one replaces
    // it. A failed load never gets a ready document of its own, so its ready poll waits for the
    // next navigation.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            page->runJavaScript(QLatin1String(EmptyDocument), QWebEngineScript::ApplicationWorld);
    });
}

QWidget *WebEngineHost::window() const
{
    return view;
}

void WebEngineHost::navigate(const QString &address)
{
    ++navigation;
    lastReadyState = QStringLiteral("loading");
    stampNextDocuments();
    page->load(QUrl::fromUserInput(address));
}

void WebEngineHost::stampNextDocuments()
{
    QWebEngineScriptCollection &scripts = page->scripts();
    const QList<QWebEngineScript> old = scripts.findScripts(QLatin1String(StampName));
    for (const QWebEngineScript &script : old)
        scripts.remove(script);
    QWebEngineScript stamp;
    stamp.setName(QLatin1String(StampName));
    stamp.setInjectionPoint(QWebEngineScript::DocumentCreation);
    stamp.setWorldId(QWebEngineScript::ApplicationWorld);
    stamp.setRunsOnSubFrames(false);
    stamp.setSourceCode(QStringLiteral("window.__pellwickNavigation=%1;").arg(navigation));
    scripts.insert(stamp);
}

bool WebEngineHost::hasDocument() const
{
    return navigation > 0;
}

QString WebEngineHost::readyState()
{
    if (navigation == 0)
        return QString();
    QPointer<WebEngineHost> self(this);
    page->runJavaScript(QLatin1String(ReadyStateQuery), QWebEngineScript::ApplicationWorld,
                        [self](const QVariant &answer) {
                            const QVariantList fields = answer.toList();
                            if (self && fields.value(0).toInt() == self->navigation)
                                self->lastReadyState = fields.value(1).toString();
                        });
    return lastReadyState;
}

void WebEngineHost::runScript(const QString &script)
{
    page->runJavaScript(script);
}

QString WebEngineHost::title() const
{
    return lastTitle;
}

void WebEngineHost::setTitle(const QString &title)
{
    // The engine reports the change later; until then the written title is the one to read, so
    // a request consumed here is never seen again.
    lastTitle = title;
    page->runJavaScript(QLatin1String("document.title=") + jsString(title) + QLatin1Char(';'));
}
