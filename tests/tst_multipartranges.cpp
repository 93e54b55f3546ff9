/*
 * Checks how MultipartRanges takes apart the answer to a request for several byte ranges, and
 * which Content-Type values yield a boundary. Rows build a body from a synthetic file whose bytes
 * can be computed from their offset, so every delivered byte can be verified without a stored
 * copy. Each row goes through readAnswer, which sets the reader up for one part or many, feeds it
 * in pieces and records what reaches the sink. The recorded state, completeness and merged ranges
 * are then compared with the row. A last test feeds the reader directly, to see that an endless
 * part head is refused.
 */
#include "core/net/multipartranges.h"

#include <QtTest>

// The answer to a request for several ranges, read as a server sends it (nginx's form) and as
// hostile or broken servers do. Every row is fed whole and one byte at a time: the outcome may
// never depend on how the network cuts the body.
class tst_MultipartRanges : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // so these names must change together.
    void answers_data();
    void answers();
    void boundaries_data();
    void boundaries();
    void headBoundedWhateverFollows();
};

using Ranges = std::vector<ByteRange>;
// QTest::addColumn and QFETCH carry values through Qt's metatype system, which has to know both
// types before the data functions use them.
Q_DECLARE_METATYPE(Ranges)
Q_DECLARE_METATYPE(MultipartRanges::State)

namespace {

constexpr qint64 FileLength = 100000;
const QByteArray Boundary = "00000000000000000001";

// The byte of the file at offset: what every part carries.
char fileByte(qint64 offset)
{
    // The product alone would repeat every 256 bytes; the quotient shifts the pattern, so data
    // handed on at a wrong offset shows. Offset 0 gives 0, while offset 256 gives 1792 + 1, which
    // masks to 1.
    return char((offset * 7 + offset / 251) & 0xff);
}

// Both ends are inclusive, as in Content-Range: 100 to 149 gives 50 bytes.
QByteArray fileBytes(qint64 first, qint64 last)
{
    QByteArray bytes;
    for (qint64 at = first; at <= last; ++at)
        bytes += fileByte(at);
    return bytes;
}

// Ends are inclusive here, while ByteRange holds an offset and a length: {100, 50} is written
// "bytes 100-149/100000".
QByteArray contentRange(qint64 first, qint64 last, qint64 total = FileLength)
{
    return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(total);
}

// The line break in front belongs to the delimiter, and none follows the data. Parts can therefore
// be joined directly, each supplying the break that ends the one before it, with Close doing so
// for the last.
QByteArray part(qint64 first, qint64 last, qint64 total = FileLength)
{
    return "\r\n--" + Boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: "
        + contentRange(first, last, total) + "\r\n\r\n" + fileBytes(first, last);
}

const QByteArray Close = "\r\n--" + Boundary + "--\r\n";

// Gives ranges as offset+length, such as "100+50 1000+10", so a failed comparison is readable; no
// ranges give an empty string.
QString text(const Ranges &ranges)
{
    QStringList parts;
    for (const ByteRange &r : ranges)
        parts << QStringLiteral("%1+%2").arg(r.offset).arg(r.length);
    return parts.join(QLatin1Char(' '));
}

struct Read
{
    MultipartRanges::State state = MultipartRanges::State::More;
    bool complete = false;
    bool bytesRight = true; // every byte handed on is the file's byte at its offset
    Ranges delivered;       // merged
};

// Feeds body in steps of piece bytes, which must be positive or the loop would not advance. A type
// starting with "single:" carries a Content-Range value after those 7 characters; anything else is
// treated as a Content-Type.
Read readAnswer(const Ranges &asked, const QByteArray &type, const QByteArray &body, qint64 piece)
{
    MultipartRanges reader(asked, FileLength);
    if (type.startsWith("single:"))
        reader.expectSinglePart(type.mid(7));
    else
        reader.expectMultipart(MultipartRanges::boundaryOf(type));
    Read read;
    const auto sink = [&read](qint64 offset, const char *data, qint64 length) {
        for (qint64 i = 0; i < length; ++i)
            read.bytesRight = read.bytesRight && data[i] == fileByte(offset + i);
        // Joins a delivery that continues the previous one, so the result doesn't depend on the
        // piece size: fifty one-byte calls from offset 100 still end up as 100+50. A repeated or
        // skipped offset starts a new entry and stays visible.
        if (!read.delivered.empty() && read.delivered.back().end() == offset)
            read.delivered.back().length += length;
        else
            read.delivered.push_back({offset, length});
    };
    // Feeding ends at a refusal but goes on after Closed, which is how an epilogue gets tested.
    // The last piece is cut to what remains of the body.
    for (qint64 at = 0; at < body.size() && reader.state() != MultipartRanges::State::Refused; at += piece)
        reader.feed(body.constData() + at, qMin(piece, body.size() - at), sink);
    read.state = reader.state();
    read.complete = reader.complete();
    return read;
}

}

void tst_MultipartRanges::answers_data()
{
    QTest::addColumn<Ranges>("asked");
    QTest::addColumn<QByteArray>("type"); // the Content-Type, or "single:" and the Content-Range
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<MultipartRanges::State>("state");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("delivered");

    using S = MultipartRanges::State;
    // The last bytes asked for are 149, 1009 and 9095, which is where the inclusive ends in the
    // rows below come from.
    const Ranges three {{100, 50}, {1000, 10}, {5000, 4096}};
    const QByteArray type = "multipart/byteranges; boundary=" + Boundary;
    const QByteArray all = part(100, 149) + part(1000, 1009) + part(5000, 9095);
    const QString allText = QStringLiteral("100+50 1000+10 5000+4096");

    QTest::newRow("nginx's answer") << three << type << all + Close << S::Closed << true << allText;
    QTest::newRow("a quoted boundary") << three << QByteArray("multipart/byteranges; boundary=\"" + Boundary + '"')
                                       << all + Close << S::Closed << true << allText;
    QTest::newRow("a preamble, no line break before the first delimiter, LF line ends")
        << three << type
        << "--" + Boundary + "\nContent-Range: " + contentRange(100, 149) + "\n\n" + fileBytes(100, 149)
               + part(1000, 1009) + part(5000, 9095) + Close
        << S::Closed << true << allText;
    // The text brings its own line break, so mid(2) drops the one that the first part starts with.
    QTest::newRow("text before the first delimiter on a line of its own")
        << three << type << "This is a multipart answer.\r\n" + all.mid(2) + Close << S::Closed << true << allText;
    QTest::newRow("an epilogue after the close") << three << type << all + Close + "bye" << S::Closed << true
                                                 << allText;
    QTest::newRow("boundary missing from the Content-Type")
        << three << QByteArray("multipart/byteranges") << all + Close << S::Refused << false << "";
    QTest::newRow("a body with another boundary")
        << three << QByteArray("multipart/byteranges; boundary=other") << all + Close << S::Refused << false << "";
    // Parts must ascend. What was delivered before the refusal stays delivered, so the first part
    // is still expected in the result.
    QTest::newRow("parts out of order")
        << three << type << part(1000, 1009) + part(100, 149) + part(5000, 9095) + Close << S::Refused << false
        << "1000+10";
    QTest::newRow("parts overlapping")
        << three << type << part(100, 149) + part(140, 149) + part(1000, 1009) + Close << S::Refused << false
        << "100+50";
    QTest::newRow("a part twice") << three << type << part(100, 149) + part(100, 149) + Close << S::Refused << false
                                  << "100+50";
    QTest::newRow("a part outside what was asked")
        << three << type << part(100, 149) + part(20000, 20009) + Close << S::Refused << false << "100+50";
    QTest::newRow("a part before what was asked")
        << three << type << part(0, 9) + all + Close << S::Refused << false << "";
    // Nothing in 500 to 599 was asked for. A part that merely spans a gap is accepted, as a later
    // row shows.
    QTest::newRow("a part in the gap between asked ranges")
        << three << type << part(100, 149) + part(500, 599) + Close << S::Refused << false << "100+50";
    QTest::newRow("a part of a file of another length")
        << three << type << part(100, 149, FileLength + 1) + Close << S::Refused << false << "";
    // The padding alone is as long as the whole bound, so the head exceeds it before Content-Range
    // is reached.
    QTest::newRow("a part head over the bound")
        << three << type
        << "\r\n--" + Boundary + "\r\nX-Padding: " + QByteArray(MultipartRanges::MaxPartHead, 'x')
               + "\r\nContent-Range: " + contentRange(100, 149) + "\r\n\r\n" + fileBytes(100, 149) + Close
        << S::Refused << false << "";
    QTest::newRow("a preamble over the bound") << three << type << QByteArray(3 * MultipartRanges::MaxPartHead, 'p')
                                               << S::Refused << false << "";
    QTest::newRow("a part without Content-Range")
        << three << type << "\r\n--" + Boundary + "\r\nContent-Type: text/plain\r\n\r\n" + fileBytes(100, 149) + Close
        << S::Refused << false << "";
    QTest::newRow("a part with two Content-Ranges")
        << three << type
        << "\r\n--" + Boundary + "\r\nContent-Range: " + contentRange(100, 149) + "\r\nContent-Range: "
               + contentRange(1000, 1049) + "\r\n\r\n" + fileBytes(100, 149) + Close
        << S::Refused << false << "";
    // The 50 announced bytes are already handed on when "extra" turns up where a delimiter has to
    // follow.
    QTest::newRow("a part longer than its Content-Range")
        << three << type << part(100, 149) + "extra" + part(1000, 1009) + Close << S::Refused << false << "100+50";
    // Without the last 100 bytes, 3996 of 4096 arrive, and the reader is still waiting for more.
    QTest::newRow("a truncated last part") << three << type << all.left(all.size() - 100) << S::More << false
                                           << "100+50 1000+10 5000+3996";
    // Completeness depends on the asked bytes having arrived, not on the closing delimiter; the
    // next row is the reverse, closed but incomplete.
    QTest::newRow("no close after the last part") << three << type << all << S::More << true << allText;
    QTest::newRow("a range left out") << three << type << part(100, 149) + part(5000, 9095) + Close << S::Closed
                                      << false << "100+50 5000+4096";
    QTest::newRow("a part of a piece of an asked range")
        << three << type << part(100, 119) + part(1000, 1009) + Close << S::Closed << false << "100+20 1000+10";
    // One part covers 100 to 1009, yet bytes 150 to 999 must not reach the sink.
    QTest::newRow("asked ranges merged into one part, the gap dropped")
        << three << type << part(100, 1009) + part(5000, 9095) + Close << S::Closed << true << allText;

    QTest::newRow("a single 206 of the first range") << three << "single:" + contentRange(100, 149)
                                                     << fileBytes(100, 149) << S::Closed << false << "100+50";
    QTest::newRow("a single 206 over every range") << three << "single:" + contentRange(100, 9095)
                                                   << fileBytes(100, 9095) << S::Closed << true << allText;
    // 100 to 160 is 61 bytes, 11 more than announced; only the announced 50 are delivered.
    QTest::newRow("a single 206 longer than its Content-Range")
        << three << "single:" + contentRange(100, 149) << fileBytes(100, 160) << S::Refused << false << "100+50";
    QTest::newRow("a single 206 outside what was asked")
        << three << "single:" + contentRange(9096, 9999) << fileBytes(9096, 9999) << S::Refused << false << "";
    QTest::newRow("a single 206 without Content-Range") << three << QByteArray("single:") << fileBytes(100, 149)
                                                        << S::Refused << false << "";
    // The range starts at 0, ahead of the first asked byte, and is refused before any delivery
    // although it contains everything asked for.
    QTest::newRow("a single 206 of the whole file (a 200's bytes)")
        << three << "single:" + contentRange(0, FileLength - 1) << fileBytes(0, FileLength - 1) << S::Refused << false
        << "";
}

void tst_MultipartRanges::answers()
{
    QFETCH(Ranges, asked);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(MultipartRanges::State, state);
    QFETCH(bool, complete);
    QFETCH(QString, delivered);

    // The last size exceeds the body, so it arrives in one call; 7 makes cuts fall inside
    // delimiters and header lines.
    for (const qint64 piece : {qint64(1), qint64(7), qint64(body.size() + 1)}) {
        const Read read = readAnswer(asked, type, body, piece);
        QCOMPARE(read.state, state);
        QCOMPARE(read.complete, complete);
        QCOMPARE(text(read.delivered), delivered);
        QVERIFY(read.bytesRight);
    }
}

void tst_MultipartRanges::boundaries_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("boundary");

    QTest::newRow("nginx") << QByteArray("multipart/byteranges; boundary=00000000000000000001")
                           << QByteArray("00000000000000000001");
    // The type and the parameter name match in any case, while the value is kept exactly, inner
    // space included.
    QTest::newRow("quoted, other case") << QByteArray("Multipart/ByteRanges;BOUNDARY=\"a b'c\"") << QByteArray("a b'c");
    QTest::newRow("after another parameter") << QByteArray("multipart/byteranges; charset=x; boundary=THIS_STRING")
                                             << QByteArray("THIS_STRING");
    // An empty result stands for no usable boundary, in this row and the other rejected ones.
    QTest::newRow("another type") << QByteArray("multipart/mixed; boundary=x") << QByteArray();
    QTest::newRow("no boundary") << QByteArray("multipart/byteranges") << QByteArray();
    QTest::newRow("empty boundary") << QByteArray("multipart/byteranges; boundary=") << QByteArray();
    QTest::newRow("two boundaries") << QByteArray("multipart/byteranges; boundary=a; boundary=b") << QByteArray();
    // Together with the next row this pins the limit: 70 characters pass, 71 don't.
    QTest::newRow("over 70 characters") << "multipart/byteranges; boundary=" + QByteArray(71, 'a') << QByteArray();
    QTest::newRow("70 characters") << "multipart/byteranges; boundary=" + QByteArray(70, 'a') << QByteArray(70, 'a');
    QTest::newRow("a line break in it") << QByteArray("multipart/byteranges; boundary=\"a\r\nb\"") << QByteArray();
    QTest::newRow("ending in a space") << QByteArray("multipart/byteranges; boundary=\"ab \"") << QByteArray();
}

void tst_MultipartRanges::boundaries()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, boundary);
    QCOMPARE(MultipartRanges::boundaryOf(contentType), boundary);
}

// A head that never ends is refused once it passes its bound, however long the body goes on:
// nothing of it is held beyond the bound.
void tst_MultipartRanges::headBoundedWhateverFollows()
{
    MultipartRanges reader({{100, 50}, {1000, 10}}, FileLength);
    reader.expectMultipart(Boundary);
    const QByteArray start = "\r\n--" + Boundary + "\r\nContent-Range: ";
    // The head is still unfinished, so no data is due and an empty sink will do.
    QCOMPARE(reader.feed(start.constData(), start.size(), {}), MultipartRanges::State::More);
    // Holds no line break, so the Content-Range line begun above never ends.
    const QByteArray endless(1024 * 1024, 'x');
    QCOMPARE(reader.feed(endless.constData(), endless.size(), {}), MultipartRanges::State::Refused);
    // Ties the refusal to the size limit through the error's wording; rewording that message means
    // changing this check.
    QVERIFY(reader.error().contains(QLatin1String("bound")));
    // The limit on the whole body has to stay under the 1050 asked bytes plus four allowances of a
    // full head and 100 bytes.
    QVERIFY(reader.bodyBound() < 50 + 1000 + 4 * (MultipartRanges::MaxPartHead + 100));
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file rather than a header.
QTEST_GUILESS_MAIN(tst_MultipartRanges)
#include "tst_multipartranges.moc"
