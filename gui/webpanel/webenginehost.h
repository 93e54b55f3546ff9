#pragma once

#include "gui/webpanel/browserhost.h"

#include <QObject>
#include <QString>

class QWebEnginePage;
class QWebEngineView;

// The news panel's browser on QtWebEngine. The panel window is the web view itself, a
// frameless tool window; this host is a child of the view and dies with it.
//
// WebEngine keeps showing the previous document until a new navigation commits, and answers
// questions about the page asynchronously. To tell the requested document from the one before
// it, every navigation gets a serial number that a script in an isolated world stamps on each
// document created after it; a ready state is taken only from a document carrying the current
// number.
class WebEngineHost final : public QObject, public BrowserHost
{
    Q_OBJECT

public:
    explicit WebEngineHost(QWebEngineView *view);

    QWidget *window() const override;
    void navigate(const QString &address) override;
    bool hasDocument() const override;
    QString readyState() override;
    void runScript(const QString &script) override;
    QString title() const override;
    void setTitle(const QString &title) override;

private:
    void stampNextDocuments();

    QWebEngineView *view;
    QWebEnginePage *page;
    int navigation = 0; // serial number of the latest navigation, 0 before the first
    QString lastReadyState;
    QString lastTitle;
};
