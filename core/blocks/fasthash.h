#pragma once

#include <QByteArray>

#include <memory>

// The block code's hashes with the fastest implementation the system offers. A block update
// hashes every block of a file several times over, so the cost of setting a hash up per block
// and the speed of the whole-file digest decide how it compares with reading the file once.

// MD5 of one piece of memory at a time, with one context kept for all of them.
class BlockMd5
{
public:
    BlockMd5();
    ~BlockMd5();
    BlockMd5(const BlockMd5 &) = delete;
    BlockMd5 &operator=(const BlockMd5 &) = delete;

    // The 16 bytes of the MD5 of data[0 .. size) into out; false if the system failed.
    bool digest(const char *data, qint64 size, char *out);

private:
    struct State;
    std::unique_ptr<State> d;
};

// SHA-256 computed piece by piece.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void addData(const char *data, qint64 size);
    // The 32 bytes of the digest; empty if the system failed to compute it.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> d;
};
