#pragma once

#include "gui/webpanel/browserhost.h"

#include <QObject>
#include <QString>

// A news panel without a browser, for builds that have no web engine (Qt for MinGW ships
// none). The panel window stays empty, no address is ever loaded, and the page never asks
// for anything: there is no document, so the launcher's polls wait quietly.
class NullBrowserHost final : public QObject, public BrowserHost
{
    Q_OBJECT

public:
    explicit NullBrowserHost(QWidget *panel);

    QWidget *window() const override;
    void navigate(const QString &address) override;
    bool hasDocument() const override;
    QString readyState() override;
    void runScript(const QString &script) override;
    QString title() const override;
    void setTitle(const QString &title) override;

private:
    QWidget *panel;
    QString lastTitle;
};
