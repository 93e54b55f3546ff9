#include "gui/webpanel/texthost.h"

#include "core/net/boundedfetch.h"
#include "core/net/httpengine.h"
#include "core/net/tlsconfig.h"
#include "core/webpanel/openrequest.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextDocument>

namespace {

const BoundedFetch::Limits Limits{1024 * 1024, 10000};

// The launcher's dark ground, behind whatever the page leaves uncoloured, and text that reads on
// it. A page's own colours (body bgcolor or background-color, text and link colours) win.
const QColor Ground(0x12, 0x14, 0x18);
const QColor Ink(0xe4, 0xe6, 0xea);
const QColor LinkInk(0x6f, 0xb3, 0xff);
const int PageMargin = 12;

// Given for a picture until it arrives, and for good when it never does: a null answer would
// have Qt draw a file icon in its place, or read the name as a local file.
QImage placeholder()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
               == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

}

BrowserHost *createBrowserHost(QWidget *owner)
{
    return new TextBrowserHost(owner);
}

TextBrowserHost::TextBrowserHost(QWidget *owner)
    : QTextBrowser(owner)
    // The news page comes the way the updates do: through the player's proxy, if any.
    , network(new HttpEngine(this))
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Like the web engine's page script: no scroll bars; the wheel still scrolls a long page.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Ground);
        colours.setColor(group, QPalette::Window, Ground);
        colours.setColor(group, QPalette::Text, Ink);
        colours.setColor(group, QPalette::Link, LinkInk);
        colours.setColor(group, QPalette::LinkVisited, LinkInk);
    }
    setPalette(colours);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    connect(this, &QTextBrowser::anchorClicked, this, &TextBrowserHost::onLinkClicked);
}

TextBrowserHost::~TextBrowserHost()
{
    dropFetches();
}

QWidget *TextBrowserHost::window() const
{
    return const_cast<TextBrowserHost *>(this);
}

void TextBrowserHost::navigate(const QString &address)
{
    const int serial = ++navigation;
    loaded = false;
    dropFetches();
    askedPictures.clear();
    pageUrl = QUrl();
    lastTitle.clear();
    clear();
    const QUrl url = QUrl::fromUserInput(address);
    pageFetch = new BoundedFetch(network, url, Limits, pinnedCaFor(url), this);
    BoundedFetch *fetch = pageFetch;
    connect(fetch, &BoundedFetch::finished, this, [this, serial, fetch](bool ok, const QByteArray &body) {
        const QUrl from = fetch->finalUrl();
        if (pageFetch == fetch)
            pageFetch = nullptr;
        fetch->deleteLater();
        showPage(serial, ok, body, from);
    });
}

void TextBrowserHost::showPage(int serial, bool ok, const QByteArray &body, const QUrl &from)
{
    // A failed page leaves the panel as navigate() left it: empty, still "loading".
    if (serial != navigation || !ok)
        return;
    pageUrl = from;
    document()->setBaseUrl(from);
    QTextCodec *codec = QTextCodec::codecForHtml(body, QTextCodec::codecForName("UTF-8"));
    setHtml(codec->toUnicode(body));
    // A little room at the edges, as news pages keep with padding that rich text ignores.
    document()->setDocumentMargin(PageMargin);
    lastTitle = document()->metaInformation(QTextDocument::DocumentTitle);
    loaded = true;
}

QVariant TextBrowserHost::loadResource(int type, const QUrl &name)
{
    // Nothing is ever read from the local file system, and only pictures are fetched: a null
    // answer here would let Qt try the name as a local file.
    if (type != QTextDocument::ImageResource)
        return QVariant(QString::fromLatin1(""));
    const QUrl url = pageUrl.resolved(name);
    // Asked while the page is being laid out, before it counts as loaded.
    if (!pageUrl.isValid() || !sameOrigin(url, pageUrl) || askedPictures.contains(url)
        || askedPictures.size() >= MaxPictures)
        return placeholder();
    askedPictures.insert(url);
    auto *fetch = new BoundedFetch(network, url, Limits, pinnedCaFor(url), this);
    pictureFetches.append(fetch);
    const int serial = navigation;
    connect(fetch, &BoundedFetch::finished, this, [this, serial, url, fetch](bool ok, const QByteArray &body) {
        pictureFetches.removeOne(fetch);
        fetch->deleteLater();
        showPicture(serial, url, ok, body);
    });
    return placeholder();
}

void TextBrowserHost::showPicture(int serial, const QUrl &name, bool ok, const QByteArray &body)
{
    if (serial != navigation || !ok)
        return;
    QByteArray bytes = body;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // A small file may describe an enormous picture; its size is read before its pixels.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxPictureSide || size.height() > MaxPictureSide)
        return;
    const QImage image = reader.read();
    if (image.isNull())
        return;
    document()->addResource(QTextDocument::ImageResource, name, image);
    // The layout asks again for every picture and now finds this one.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

void TextBrowserHost::onLinkClicked(const QUrl &link)
{
    const QUrl target = pageUrl.resolved(link);
    // As the web engine's page script does: a script link is the page's own business, and with
    // no script engine here it does nothing at all.
    if (!loaded || target.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return;
    // The request the page script would have written; the launcher's title poll takes it and its
    // opener decides whether the address may be opened.
    lastTitle = QLatin1String(OpenRequest::Prefix) + target.toString(QUrl::FullyEncoded);
}

bool TextBrowserHost::hasDocument() const
{
    return navigation > 0;
}

QString TextBrowserHost::readyState()
{
    return loaded ? QStringLiteral("complete") : QStringLiteral("loading");
}

void TextBrowserHost::runScript(const QString &)
{
    // No script engine: the page script's work (no margins, no scroll bars, no context menu,
    // clicks on links become open requests) is done by the panel itself.
}

QString TextBrowserHost::title() const
{
    return lastTitle;
}

void TextBrowserHost::setTitle(const QString &title)
{
    lastTitle = title;
}

void TextBrowserHost::dropFetches()
{
    delete pageFetch;
    pageFetch = nullptr;
    qDeleteAll(pictureFetches);
    pictureFetches.clear();
}

QByteArray TextBrowserHost::pinnedCaFor(const QUrl &url) const
{
    // The operator's CA vouches for the update server; a news page on that host is held to it
    // as well. A page elsewhere is checked against the system's CAs.
    const UpdateServerAddress server = UpdateServerAddress::builtIn();
    if (server.encrypted() && url.host().compare(server.host, Qt::CaseInsensitive) == 0)
        return server.caPem;
    return QByteArray();
}
