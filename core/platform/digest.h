#pragma once

#include <QByteArray>

#include <memory>

namespace Platform {

// Every digest the launcher and its tools compute, with the fastest implementation the system
// offers: the check pass spends most of its time in MD5, a large transfer in MD5 and SHA-256,
// and a block update hashes every block of a file several times over, so both the speed of a
// long digest and the cost of starting one count.
class Digest
{
public:
    enum class Algorithm { Md5, Sha256 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    // 16 bytes for MD5, 32 for SHA-256.
    int length() const { return algorithm == Algorithm::Md5 ? 16 : 32; }

    void addData(const char *data, qint64 size);
    void addData(const QByteArray &bytes) { addData(bytes.constData(), bytes.size()); }
    // The digest of everything added since the start (length() bytes); empty if the system
    // failed to compute it. Ends the digest: restart() before adding again.
    QByteArray result();
    // result() into out[0 .. length()); false if the system failed.
    bool resultInto(char *out);
    // Starts a new digest with what is already set up.
    void restart();
    // The digest of data[0 .. size) alone into out[0 .. length()), reusing this object's set-up
    // (the block code's one digest per block); false if the system failed.
    bool digestOf(const char *data, qint64 size, char *out);

private:
    struct State;
    const Algorithm algorithm;
    std::unique_ptr<State> d;
};

class Md5Hash : public Digest
{
public:
    Md5Hash() : Digest(Algorithm::Md5) {}
};

class Sha256Hash : public Digest
{
public:
    Sha256Hash() : Digest(Algorithm::Sha256) {}
};

// One-shot digests of bytes in memory; empty if the system failed.
QByteArray md5Of(const QByteArray &bytes);
QByteArray sha256Of(const QByteArray &bytes);

}
