#pragma once

#include <QByteArray>
#include <QIODevice>

// A manifest is read as a stream, but Qt's XML reader checks the attributes of a start tag for
// duplicates in time quadratic in their number, and only once the whole tag is in. This guard
// sees the raw bytes before the reader does and stops a stream at the first start tag with
// more attributes than allowed, or at a DTD ("<!" other than a comment or CDATA), in constant
// memory and linear time. Counting markup characters is only sound where the reader sees them
// as the guard does, so the guard also refuses every encoding but UTF-8, UTF-16 and the
// single-byte ones in which ASCII characters are their ASCII bytes (ISO-8859-x, windows-125x):
// in UTF-7, EBCDIC, Shift_JIS or ISO-2022-JP an "=" is not the byte "=", and UTF-32 is read in
// no manifest. The encoding is the one the byte-order mark or first bytes give, or the one the
// XML declaration names; a declaration that contradicts the bytes, in the width of a code unit
// or in its byte order, is refused as well, at the declaration.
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
    void scan(const unsigned char *bytes, qint64 size);
    void instruction(int ch);
    int unitWidth(const unsigned char *start, qint64 size);
    bool acceptedDeclaration() const;

    const int maxAttributes;
    State state = State::Text;
    int width = 0;          // bytes per code unit; 0 until the first bytes decide it
    QByteArray head;        // the first bytes, until there are enough to decide
    bool bigEndian = false;
    bool byteOrderMark = false;
    quint32 partial = 0;    // a code unit split between two feeds
    int partialBytes = 0;
    int skip = 0;           // bytes of a byte-order mark still to pass over
    qint64 position = 0;    // characters seen, the byte-order mark not counted
    bool inDeclaration = false;
    QByteArray declaration; // the XML declaration's text so far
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
