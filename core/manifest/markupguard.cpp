#include "core/manifest/markupguard.h"

#include <QRegularExpression>

namespace {

// Longer than any XML declaration needs; a longer one is not a manifest's.
constexpr int MaxDeclaration = 256;

// The encodings a manifest may be in, by the width and order of its code units. Names as the
// XML declaration gives them, in any letter case.
bool acceptedEncoding(const QString &name, int width, bool bigEndian, bool byteOrderMark)
{
    static const QRegularExpression singleByte(
        QStringLiteral("^(utf-?8|us-ascii|ascii|iso[-_]?8859-(1[013-6]?|[2-9])|latin([1-9]|10)|windows-125[0-8]|cp125[0-8])$"),
        QRegularExpression::CaseInsensitiveOption);
    if (width == 1)
        return singleByte.match(name).hasMatch();
    // The reader decodes the rest of the stream in the order the name gives: the order of the
    // bytes the guard reads, or every "<" and "=" it counts would be another character there.
    // "UTF-16" alone takes the order from a byte-order mark, and without one the host's, so it
    // is only sound after a mark (which XML asks of every UTF-16 document anyway).
    if (name.compare(QLatin1String("utf-16"), Qt::CaseInsensitive) == 0)
        return byteOrderMark;
    return name.compare(bigEndian ? QLatin1String("utf-16be") : QLatin1String("utf-16le"), Qt::CaseInsensitive) == 0;
}

}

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
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) return 4;
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) { bigEndian = true; return 4; }
    byteOrderMark = starts({0xFF, 0xFE}) || starts({0xFE, 0xFF});
    skip = byteOrderMark ? 2 : 0;
    if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00})) return 2;
    if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C})) { bigEndian = true; return 2; }
    skip = starts({0xEF, 0xBB, 0xBF}) ? 3 : 0;
    return 1;
}

bool MarkupGuard::feed(const char *data, qint64 size)
{
    if (width == 0) {
        // The first four bytes decide the encoding, however the stream is cut into pieces.
        const qint64 taken = qMin(size, qint64(4 - head.size()));
        head.append(data, int(taken));
        if (head.size() < 4)
            return true;
        width = unitWidth(reinterpret_cast<const unsigned char *>(head.constData()), head.size());
        // UTF-32: the reader would take it, but no manifest is written in it.
        if (width == 4)
            state = State::Refused;
        const QByteArray first = head;
        scan(reinterpret_cast<const unsigned char *>(first.constData()), first.size());
        data += taken;
        size -= taken;
    }
    scan(reinterpret_cast<const unsigned char *>(data), size);
    return state != State::Refused;
}

void MarkupGuard::scan(const unsigned char *bytes, qint64 size)
{
    for (qint64 i = 0; i < size && state != State::Refused; ++i) {
        if (skip > 0) {
            --skip;
            continue;
        }
        if (width == 1) {
            ++position;
            step(bytes[i] < 0x80 ? bytes[i] : -1);
            continue;
        }
        partial = bigEndian ? (partial << 8) | bytes[i] : partial | (quint32(bytes[i]) << (8 * partialBytes));
        if (++partialBytes < width)
            continue;
        ++position;
        step(partial < 0x80 ? int(partial) : -1);
        partial = 0;
        partialBytes = 0;
    }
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
            // Only an instruction that opens the document can be its XML declaration.
            inDeclaration = position == 2;
        } else {
            state = State::Tag;
            attributes = 0;
            step(ch);
        }
        break;
    case State::Bang:
        // A DOCTYPE, or markup that is only allowed inside one: refused like the DTD itself.
        state = ch == '-' ? State::BangDash : ch == '[' ? State::CData : State::Refused;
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
        instruction(ch);
        break;
    case State::Tag:
        if (ch == '"' || ch == '\'') {
            quote = ch;
            state = State::Quoted;
        } else if (ch == '=') {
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

void MarkupGuard::instruction(int ch)
{
    if (ch == '>' && run) {
        state = State::Text;
        if (inDeclaration) {
            inDeclaration = false;
            if (!acceptedDeclaration())
                state = State::Refused;
            declaration.clear();
        }
        return;
    }
    if (inDeclaration) {
        // A declaration is ASCII only; past any reasonable length it is not one a manifest has.
        if (ch < 0 || declaration.size() >= MaxDeclaration) {
            state = State::Refused;
            return;
        }
        if (run)
            declaration += '?';
        if (ch != '?')
            declaration += char(ch);
    }
    run = ch == '?';
}

bool MarkupGuard::acceptedDeclaration() const
{
    // declaration holds what lies between "<?" and "?>". An instruction named otherwise
    // ("xml-stylesheet") names no encoding; the name is compared in any case, as refusing
    // "XML" costs nothing.
    static const QRegularExpression target(QStringLiteral("^xml(\\s|$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    const QString text = QString::fromLatin1(declaration);
    if (!target.match(text).hasMatch())
        return true;
    auto found = encoding.globalMatch(text);
    if (!found.hasNext())
        return true; // UTF-8, or UTF-16 as the first bytes say
    const QRegularExpressionMatch m = found.next();
    const QString name = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
    return !found.hasNext() && acceptedEncoding(name, width, bigEndian, byteOrderMark);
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
    if (passed > maxBytes) {
        tooLarge = true;
        return -1;
    }
    return guard.feed(data, n) ? n : -1;
}
