#include "gui/webpanel/nullhost.h"

#include <QWidget>

BrowserHost *createBrowserHost(QWidget *owner)
{
    auto *panel = new QWidget(owner, Qt::Tool | Qt::FramelessWindowHint);
    return new NullBrowserHost(panel);
}

NullBrowserHost::NullBrowserHost(QWidget *panel)
    : QObject(panel)
    , panel(panel)
{
}

QWidget *NullBrowserHost::window() const
{
    return panel;
}

void NullBrowserHost::navigate(const QString &)
{
}

bool NullBrowserHost::hasDocument() const
{
    return false;
}

QString NullBrowserHost::readyState()
{
    return QStringLiteral("loading");
}

void NullBrowserHost::runScript(const QString &)
{
}

QString NullBrowserHost::title() const
{
    return lastTitle;
}

void NullBrowserHost::setTitle(const QString &title)
{
    // Only the launcher writes the title; it reads back what it wrote, as from a page.
    lastTitle = title;
}
