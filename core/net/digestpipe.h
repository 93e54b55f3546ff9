#pragma once

#include <QByteArray>

#include <memory>

// MD5 and SHA-256 of a stream of bytes, taken off the thread that receives them: on a large
// file the digests cost more than TLS and the writes together, and while the receiving thread
// hashes, no other transfer's bytes move. Each digest runs on a pool thread of its own, so the
// two take their time side by side, and each sees the bytes in the order they were added. At
// most MaxQueuedBytes wait for a digest; add() waits for it beyond that, so a disk or network
// faster than the digests never fills the memory. The first bytes of a stream are hashed at
// once on the caller's thread: for a small file a hand-over to another thread costs more than
// the digest; later ones are handed over in batches (handOverBytes), as waking a digest's
// thread for each piece that arrives cost the receiving thread more than the digest saved it.
class DigestPipe
{
public:
    struct Results
    {
        QByteArray md5;    // 16 bytes; empty when not asked for or the system failed
        QByteArray sha256; // 32 bytes; empty when not asked for or the system failed
    };

    static constexpr qint64 MaxQueuedBytes = qint64(8) * 1024 * 1024;
    static constexpr qint64 InlineBytes = 16 * 1024;
    static constexpr qint64 MaxHandOverBytes = 256 * 1024;
    // How many bytes gather before a digest's thread is woken for them, once added were added
    // in all: an eighth of them, from InlineBytes to MaxHandOverBytes. A small file's bytes
    // are handed over soon, so that its digests are ready when its last byte is; a large one's
    // in batches.
    static qint64 handOverBytes(qint64 added);

    DigestPipe(bool withMd5, bool withSha256);
    // Bytes still waiting are dropped; nothing waits for them.
    ~DigestPipe();
    DigestPipe(const DigestPipe &) = delete;
    DigestPipe &operator=(const DigestPipe &) = delete;

    // bytes is shared, never copied, while it waits.
    void add(const QByteArray &bytes);
    // Waits for every byte added and returns the digests. Call once, at the end.
    Results finish();

private:
    struct Lane;
    std::shared_ptr<Lane> md5;
    std::shared_ptr<Lane> sha256;
    qint64 added = 0;
};
