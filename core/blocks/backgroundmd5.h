#pragma once

#include "core/net/md5hash.h"

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <vector>

class QThread;

// An MD5 digest computed piece by piece on a thread of its own, so that whoever reads the file
// can hash it otherwise (SHA-256, the block map's span hashes) meanwhile. The pieces are copied
// into a few buffers of a fixed size: memory stays at those buffers whatever is added.
class BackgroundMd5
{
public:
    BackgroundMd5();
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5 &) = delete;
    BackgroundMd5 &operator=(const BackgroundMd5 &) = delete;

    // Waits only while every buffer is still being hashed.
    void addData(const char *data, qint64 size);
    // The 16 bytes of the digest of everything added, once it is hashed; empty if the system
    // failed to compute it. Nothing can be added after it.
    QByteArray result();

private:
    static constexpr int Pieces = 4;
    static constexpr qint64 PieceBytes = 1024 * 1024;

    void run();

    Md5Hash md5; // touched only by the thread
    QMutex lock;
    QWaitCondition changed;
    std::vector<QByteArray> buffers;
    std::vector<qint64> filled; // bytes waiting in each buffer, 0 when it is free
    int head = 0;    // the next buffer to hash
    int tail = 0;    // the next buffer to fill
    int waiting = 0; // buffers filled and not yet hashed
    bool closing = false;
    bool finished = false; // touched only by the owner
    QByteArray digest;
    QThread *thread = nullptr;
};
