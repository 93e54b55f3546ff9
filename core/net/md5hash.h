#pragma once

#include <QByteArray>

#include <memory>

// An MD5 digest computed piece by piece, with the fastest implementation the system offers
// (the check pass spends most of its time here).
class Md5Hash
{
public:
    Md5Hash();
    ~Md5Hash();
    Md5Hash(const Md5Hash &) = delete;
    Md5Hash &operator=(const Md5Hash &) = delete;

    void addData(const char *data, qint64 size);
    // The 16 bytes of the digest of everything added; empty if the system failed to compute it.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> d;
};
