/*
 * Wraps one single-shot timer: start() restarts it, stop() cancels it, and its timeout is
 * forwarded as elapsed().
 */
#include "core/update/passdelay.h"

#include <QTimer>

PassDelay::PassDelay(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &PassDelay::elapsed);
}

void PassDelay::start(int ms)
{
    timer->start(ms);
}

void PassDelay::stop()
{
    timer->stop();
}
