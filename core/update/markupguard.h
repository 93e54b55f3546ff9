#pragma once

#include <QIODevice>

// A manifest is read as a stream, but Qt's XML reader checks the attributes of a start tag for
// duplicates in time quadratic in their number, and only once the whole tag is in. This guard
// sees the raw bytes before the reader does and stops a stream at the first start tag with
// more attributes than allowed, or at a DTD ("<!" other than a comment or CDATA), in constant
// memory and linear time. It reads the markup characters of any encoding in which they are
// single bytes (UTF-8, the ISO-8859 family, windows-125x) and of UTF-16 and UTF-32.
class MarkupGuard
{
public:
    explicit MarkupGuard(int maxAttributes) : maxAttributes(maxAttributes) {}

    // Takes the next bytes of the stream; false once the stream is refused.
    bool feed(const char *data, qint64 size);
    bool refused() const { return state == State::Refused; }

private:
    enum class State { Text, Open, Bang, BangDash, Comment, CData, Instruction, Tag, Quoted, Refused };

    void step(int ch); // ch: the character when it is ASCII, -1 for any other
    int unitWidth(const unsigned char *start, qint64 size);

    const int maxAttributes;
    State state = State::Text;
    int width = 0;          // bytes per code unit; 0 until the first bytes decide it
    bool bigEndian = false;
    quint32 partial = 0;    // a code unit split between two feeds
    int partialBytes = 0;
    int run = 0;            // "-" or "]" just seen, or "?" (1)
    int attributes = 0;
    int quote = 0;
};

// A read-only sequential device that passes the bytes of source through a MarkupGuard and a
// byte cap; past either it ends the stream early, which the XML reader reports as an error.
class GuardedDevice : public QIODevice
{
public:
    GuardedDevice(QIODevice *source, qint64 maxBytes, int maxAttributes);

    bool isSequential() const override { return true; }
    bool refused() const { return tooLarge || guard.refused(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *source;
    MarkupGuard guard;
    const qint64 maxBytes;
    qint64 passed = 0;
    bool tooLarge = false;
};
