#pragma once

#include <QObject>

class QTimer;

// The wait before a pass while the update server is away. A clock of its own, so that the
// pass rules can be run without waiting out the back-off: a replacement decides when the wait
// is over by emitting elapsed().
class PassDelay : public QObject
{
    Q_OBJECT

public:
    explicit PassDelay(QObject *parent = nullptr);

    // Starts the wait of ms anew; a wait still running is forgotten.
    virtual void start(int ms);
    // Forgets a running wait; elapsed() is not emitted for it.
    virtual void stop();

signals:
    void elapsed();

private:
    QTimer *timer = nullptr;
};
