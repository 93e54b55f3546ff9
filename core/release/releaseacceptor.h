#pragma once

#include "core/release/releaseacceptance.h"

#include <QByteArray>
#include <QObject>

class QThreadPool;

// Decides on fetched releases (see acceptRelease) on a thread of its own: reading a manifest
// of up to its bound and checking its signature takes long enough to freeze a window. The
// releases are decided one at a time, in the order they were given, and each verdict comes
// back through decided() on the thread this object lives on.
class ReleaseAcceptor : public QObject
{
    Q_OBJECT

public:
    // publicKey: the operator's key the releases are checked against.
    explicit ReleaseAcceptor(const QByteArray &publicKey, QObject *parent = nullptr);
    // Waits for the decision under way and those still waiting, so that the folder is never
    // left half-way; their verdicts are dropped.
    ~ReleaseAcceptor() override;

    // Decides on the release just fetched into the working folder.
    void decide(const ReleaseParts &parts);

signals:
    void decided(const ReleaseVerdict &verdict);

private:
    const QByteArray publicKey;
    QThreadPool *pool;
};
