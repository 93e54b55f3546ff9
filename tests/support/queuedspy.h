#pragma once

#include <QList>
#include <QObject>
#include <QTestEventLoop>
#include <QVariant>

#include <type_traits>

// A QSignalSpy for a sender on another thread. Qt 5's spy connects directly, so it appends on
// the sender's thread while the test reads it on its own; this one lives on the thread that
// creates it, takes each emission through a queued connection and records it there, so every
// read and write happens on the test's thread. Reads like a QSignalSpy: a list of the
// arguments of each emission, and wait() for the next one.
class QueuedSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Sender, typename... Args>
    QueuedSpy(const Sender *sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(sender, signal, this, [this](Args... args) {
            append(QList<QVariant>{QVariant::fromValue(std::decay_t<Args>(args))...});
            loop.exitLoop(); // harmless when nobody waits
        }, Qt::QueuedConnection);
    }

    // Runs the test thread's event loop until a further emission arrives or timeoutMs passed;
    // true when one arrived.
    bool wait(int timeoutMs = 5000)
    {
        const int before = size();
        loop.enterLoopMSecs(timeoutMs);
        return size() > before;
    }

private:
    QTestEventLoop loop;
};
