/*
 * Scans raw XML bytes with a small state machine and cuts the stream before the parser is handed a
 * costly start tag or a DTD. GuardedDevice reads from its source, counts the bytes against its cap
 * and passes them to feed(), which fixes the code unit width from the first bytes, assembles units
 * and drives step() with them. Refusal is final: later reads fail too.
 */
#include "core/update/markupguard.h"

int MarkupGuard::unitWidth(const unsigned char *b, qint64 n)
{
    // The byte-order marks and the "<" that must open any other document (XML 1.0, appendix F).
    auto starts = [&](std::initializer_list<int> bytes) {
        if (n < qint64(bytes.size()))
            return false;
        int i = 0;
        for (int v : bytes) {
            if (v >= 0 && b[i] != v)
                return false;
            ++i;
        }
        return true;
    };
    // Four-byte patterns go first: FF FE 00 00 also begins with the UTF-16 mark FF FE and would
    // otherwise be taken for width 2.
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) return 4;
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) { bigEndian = true; return 4; }
    if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00})) return 2;
    if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C})) { bigEndian = true; return 2; }
    return 1;
}

bool MarkupGuard::feed(const char *data, qint64 size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    if (width == 0 && size > 0)
        width = unitWidth(bytes, size);
    for (qint64 i = 0; i < size && state != State::Refused; ++i) {
        if (width == 1) {
            step(bytes[i] < 0x80 ? bytes[i] : -1);
            continue;
        }
        // 00 3C in big-endian and 3C 00 in little-endian order both give 0x3C; a unit cut by the
        // end of a chunk waits in the fields.
        partial = bigEndian ? (partial << 8) | bytes[i] : partial | (quint32(bytes[i]) << (8 * partialBytes));
        if (++partialBytes < width)
            continue;
        step(partial < 0x80 ? int(partial) : -1);
        partial = 0;
        partialBytes = 0;
    }
    return state != State::Refused;
}

void MarkupGuard::step(int ch)
{
    switch (state) {
    case State::Text:
        if (ch == '<')
            state = State::Open;
        break;
    case State::Open:
        if (ch == '!') {
            state = State::Bang;
        } else if (ch == '?') {
            state = State::Instruction;
            run = 0;
        } else {
            state = State::Tag;
            attributes = 0;
            // The character after "<" already belongs to the tag, so it is stepped again as such:
            // the ">" of "<>" closes it at once.
            step(ch);
        }
        break;
    case State::Bang:
        // A DOCTYPE, or markup that is only allowed inside one: refused like the DTD itself.
        state = ch == '-' ? State::BangDash : ch == '[' ? State::CData : State::Refused;
        // The opening dashes must not count towards the closing "-->": "<!-->" leaves the comment
        // open.
        run = 0;
        break;
    case State::BangDash:
        state = ch == '-' ? State::Comment : State::Refused;
        break;
    case State::Comment:
        if (ch == '>' && run >= 2)
            state = State::Text;
        run = ch == '-' ? run + 1 : 0;
        break;
    case State::CData:
        if (ch == '>' && run >= 2)
            state = State::Text;
        run = ch == ']' ? run + 1 : 0;
        break;
    case State::Instruction:
        if (ch == '>' && run)
            state = State::Text;
        run = ch == '?';
        break;
    case State::Tag:
        if (ch == '"' || ch == '\'') {
            quote = ch;
            state = State::Quoted;
        } else if (ch == '=') {
            // Quoted values never get here, so each "=" stands for one attribute; with a limit of
            // 2 the third refuses the tag before its value is read.
            if (++attributes > maxAttributes)
                state = State::Refused;
        } else if (ch == '>') {
            state = State::Text;
        }
        break;
    case State::Quoted:
        if (ch == quote)
            state = State::Tag;
        break;
    case State::Refused:
        break;
    }
}

GuardedDevice::GuardedDevice(QIODevice *source, qint64 maxBytes, int maxAttributes)
    : source(source)
    , guard(maxAttributes)
    , maxBytes(maxBytes)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 GuardedDevice::readData(char *data, qint64 maxSize)
{
    if (refused())
        return -1;
    // One byte past the cap is enough to know the stream is too large.
    const qint64 n = source->read(data, qMin(maxSize, maxBytes + 1 - passed));
    if (n <= 0)
        return n;
    passed += n;
    // With a cap of 10 and 8 bytes passed, the read asks for at most 3; getting all 3 makes 11 and
    // ends the stream.
    if (passed > maxBytes) {
        tooLarge = true;
        return -1;
    }
    return guard.feed(data, n) ? n : -1;
}
