#pragma once

#include <QByteArray>

#include <memory>

// A digest computed piece by piece, with the fastest implementation the system offers (the
// check pass spends most of its time in MD5, a large transfer in MD5 and SHA-256).
class SystemHash
{
public:
    enum class Algorithm { Md5, Sha256 };

    explicit SystemHash(Algorithm algorithm);
    ~SystemHash();
    SystemHash(const SystemHash &) = delete;
    SystemHash &operator=(const SystemHash &) = delete;

    void addData(const char *data, qint64 size);
    // The digest of everything added (16 bytes for MD5, 32 for SHA-256); empty if the system
    // failed to compute it.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> d;
};

class Md5Hash : public SystemHash
{
public:
    Md5Hash() : SystemHash(Algorithm::Md5) {}
};

class Sha256Hash : public SystemHash
{
public:
    Sha256Hash() : SystemHash(Algorithm::Sha256) {}
};
