/*
 * Computes an MD5 on a second thread while the caller goes on producing the data. addData copies
 * bytes into a ring of Pieces buffers, run digests them in the same order, and result closes the
 * ring, joins the thread and keeps the digest.
 */
#include "core/blocks/backgroundmd5.h"

#include <QMutexLocker>
#include <QThread>

#include <cstring>

BackgroundMd5::BackgroundMd5() : buffers(Pieces), filled(Pieces, 0) {}

BackgroundMd5::~BackgroundMd5()
{
    // Joins the thread before the members it uses are destroyed.
    result();
}

void BackgroundMd5::addData(const char *data, qint64 size)
{
    if (finished)
        return;
    while (size > 0) {
        QMutexLocker locked(&lock);
        if (!thread) {
            thread = QThread::create([this] { run(); });
            thread->start();
        }
        // A full ring blocks the caller until run frees a slot, which bounds the memory held.
        while (waiting == Pieces)
            changed.wait(&lock);
        const int slot = tail;
        locked.unlock();
        // The slot is free: the thread does not look at it until it is counted as waiting.
        const qint64 n = qMin(size, PieceBytes);
        if (buffers[size_t(slot)].size() < n)
            buffers[size_t(slot)].resize(int(PieceBytes));
        std::memcpy(buffers[size_t(slot)].data(), data, size_t(n));
        locked.relock();
        filled[size_t(slot)] = n;
        tail = (tail + 1) % Pieces;
        ++waiting;
        changed.wakeAll();
        data += n;
        size -= n;
    }
}

void BackgroundMd5::run()
{
    QMutexLocker locked(&lock);
    for (;;) {
        while (waiting == 0 && !closing)
            changed.wait(&lock);
        // Closing alone does not end the loop: pieces still waiting are hashed first.
        if (waiting == 0)
            return;
        const int slot = head;
        const qint64 n = filled[size_t(slot)];
        // The slot stays counted in waiting while unlocked, so addData cannot overwrite it during
        // hashing.
        locked.unlock();
        md5.addData(buffers[size_t(slot)].constData(), n);
        locked.relock();
        filled[size_t(slot)] = 0;
        head = (head + 1) % Pieces;
        --waiting;
        changed.wakeAll();
    }
}

QByteArray BackgroundMd5::result()
{
    {
        QMutexLocker locked(&lock);
        closing = true;
        changed.wakeAll();
    }
    if (thread) {
        thread->wait();
        delete thread;
        thread = nullptr;
    }
    // Later calls return the kept digest; with no data added, it is the MD5 of empty input.
    if (!finished) {
        finished = true;
        digest = md5.result();
        buffers.clear();
    }
    return digest;
}
