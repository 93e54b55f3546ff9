#pragma once

#include <QString>

class QWidget;

// The embedded browser behind the news panel, reduced to what the launcher asks of it. The
// launcher calls it on the main thread only and never learns how pages are loaded or drawn.
// A host shows no dialogs of its own: script errors, alerts, certificate and login prompts and
// file choosers are answered silently, and link targets never open windows of their own.
class BrowserHost
{
public:
    virtual ~BrowserHost() = default;

    // The panel window: a frameless tool window owned by the main window, hidden until shown.
    // It owns the host, so the host lives exactly as long as the window.
    virtual QWidget *window() const = 0;

    // Starts loading address and returns at once; the load runs on its own. An address without
    // a scheme is read as a browser's address bar reads it ("host/launcher" is http).
    virtual void navigate(const QString &address) = 0;

    // Whether the host holds a document that a navigation produced.
    virtual bool hasDocument() const = 0;

    // The loading state ("loading", "interactive", "complete") of the document of the latest
    // navigation; "loading" until that navigation's document has replaced the one shown before,
    // so a poll never mistakes the previous page for the requested one. A navigation that fails
    // stays "loading" and leaves an empty panel. An engine that answers asynchronously may report
    // a state one call late: callers poll.
    virtual QString readyState() = 0;

    // Runs script inside the current document; its result and its failures are not reported.
    virtual void runScript(const QString &script) = 0;

    // The current document's title as the engine last reported it; writing it is the launcher's
    // way of consuming an open request, and a write is seen by the next read at once.
    virtual QString title() const = 0;
    virtual void setTitle(const QString &title) = 0;
};

// Creates the panel window with its browser, as a child of owner; the window owns the host.
BrowserHost *createBrowserHost(QWidget *owner);
