#pragma once

#include "gui/webpanel/browserhost.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class BoundedFetch;
class HttpEngine;

// The news panel for builds without a web engine (Qt for MinGW has none): the page is fetched
// by the launcher itself and shown as Qt's rich text shows HTML. It runs no script, so the
// launcher's page script does nothing here and a page cannot write open requests into its
// title; a click on a link is turned into the same request the page script would have made,
// and the launcher's opener decides about it as it does for the web engine.
//
// Everything is bounded: the page and each picture 1 MiB and 10 s, pictures from the page's own
// scheme, host and port only, at most MaxPictures of them, of limited dimensions. A page that
// fails, in whole or in part, leaves an empty panel and nothing else: no dialog, no error text.
class TextBrowserHost final : public QTextBrowser, public BrowserHost
{
    Q_OBJECT

public:
    static constexpr int MaxPictures = 32;
    static constexpr int MaxPictureSide = 4096;

    explicit TextBrowserHost(QWidget *owner);
    ~TextBrowserHost() override;

    // The panel is this widget, a window of its own; QWidget::window() gives the same widget.
    QWidget *window() const override;
    void navigate(const QString &address) override;
    bool hasDocument() const override;
    QString readyState() override;
    void runScript(const QString &script) override;
    QString title() const override;
    void setTitle(const QString &title) override;

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void showPage(int serial, bool ok, const QByteArray &body, const QUrl &from);
    void showPicture(int serial, const QUrl &name, bool ok, const QByteArray &body);
    void onLinkClicked(const QUrl &link);
    void dropFetches();
    QByteArray pinnedCaFor(const QUrl &url) const;

    HttpEngine *network;
    BoundedFetch *pageFetch = nullptr;
    QList<BoundedFetch *> pictureFetches;
    QSet<QUrl> askedPictures; // of the document shown, fetched or being fetched
    QUrl pageUrl;             // where the document shown came from
    int navigation = 0;       // serial number of the latest navigation
    bool loaded = false;      // the latest navigation's document is shown
    QString lastTitle;
};
