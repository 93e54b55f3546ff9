/*
 * Feeds manifests as text, bytes, files and streams to the parser and checks what comes out, or
 * that nothing does. Parsing fills a Manifest with entries, and CheckFolder() then returns the
 * files whose paths the given rules allow, so a bad name costs its own file or folder while a bad
 * document costs everything. MarkupGuard is also tested alone, because it has to stop doctypes,
 * excess attributes and doubtful encodings before the XML reader meets them. Several tests build
 * their input from the Max constants, to sit exactly at a bound and then one past it.
 */
#include "core/manifest/manifest.h"
#include "core/manifest/markupguard.h"
#include "support/testutil.h"

#include <QBuffer>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class tst_Manifest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in this order and calls a slot named with _data first, to
    // make the rows its partner fetches.
    void walk_data();
    void walk();
    void refused_data();
    void refused();
    void sizeCap();
    void depthCap();
    void pathCap();
    void memoryFollowsTheBytes_data();
    void memoryFollowsTheBytes();
    void loadMissingFile();
    void declaredEncoding();
    void refusedAtTheDeclaration_data();
    void refusedAtTheDeclaration();
    void guard_data();
    void guard();
    void windowsRulesOnRequest();
    void namesThatAreNotUnicode();
    void sizes_data();
    void sizes();
};

// "dir|file|md5|size" for each listed file, in the walk's order, and "|map|sha256" after it for
// a file whose block map was read.
static QStringList listing(const QString &xml)
{
    Manifest doc;
    // The result is ignored on purpose: a refused manifest leaves no entries, so it shows as an
    // empty list just like a manifest without files.
    parseManifest(xml.toUtf8(), &doc);
    QStringList out;
    for (const ManifestFile &f : CheckFolder(doc)) {
        out << f.dir + QLatin1Char('|') + f.file + QLatin1Char('|') + f.md5 + QLatin1Char('|') + QString::number(f.size);
        // Either half of the block map is enough to print both, so a map that was only half
        // dropped would show up in the comparison.
        if (!f.blockMap.isEmpty() || !f.blockMapSha256.isEmpty())
            out.last() += QLatin1Char('|') + f.blockMap + QLatin1Char('|') + f.blockMapSha256;
    }
    return out;
}

static const QString MapSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

void tst_Manifest::walk_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("root only") << "<Root/>" << QStringList();
    QTest::newRow("empty text") << "" << QStringList();
    // The root is never closed. The file read before the end must not survive, since a truncated
    // manifest would otherwise pass for a shorter one.
    QTest::newRow("not well-formed") << "<Root><FileProperties FileName=\"a\"/>" << QStringList();
    QTest::newRow("any root tag, attributes") << "<Anything><FileProperties FileName=\"a\" md5=\"m\" Size=\"5\"/></Anything>"
                                              << QStringList{"|a|m|5"};
    // "d" comes after "Sub/" but belongs to "Data/" again, which shows that the folder path is
    // restored when a nested folder ends.
    QTest::newRow("depth first, document order")
        << "<R><FileProperties FileName=\"a\"/><FolderProperties FolderName=\"Data\"><FileProperties FileName=\"b\"/>"
           "<FolderProperties FolderName=\"Sub\"><FileProperties FileName=\"c\"/></FolderProperties>"
           "<FileProperties FileName=\"d\"/></FolderProperties><FileProperties FileName=\"e\"/></R>"
        << QStringList{"|a||0", "Data/|b||0", "Data/Sub/|c||0", "Data/|d||0", "|e||0"};
    QTest::newRow("dot adds nothing")
        << "<R><FolderProperties FolderName=\".\"><FolderProperties FolderName=\"A\"><FolderProperties FolderName=\".\">"
           "<FileProperties FileName=\"x\"/></FolderProperties></FolderProperties></FolderProperties></R>"
        << QStringList{"A/|x||0"};
    // Duplicates are passed on as they are; the walk does not merge them.
    QTest::newRow("listed twice") << "<R><FileProperties FileName=\"a\"/><FileProperties FileName=\"a\"/></R>"
                                  << QStringList{"|a||0", "|a||0"};
    QTest::newRow("file with comment lists nothing") << "<R><FileProperties FileName=\"a\"><!-- c --></FileProperties></R>"
                                                     << QStringList();
    QTest::newRow("file with text lists nothing") << "<R><FileProperties FileName=\"a\">x</FileProperties></R>" << QStringList();
    QTest::newRow("white space is no content") << "<R>\n  <FileProperties FileName=\"a\">\n  </FileProperties>\n</R>"
                                               << QStringList{"|a||0"};
    // Once it has content, a FileProperties element is not listed and adds no path segment either,
    // so "inner" lands at the top and not below "outer".
    QTest::newRow("file with content is a folder")
        << "<R><FileProperties FileName=\"outer\" md5=\"o\"><FileProperties FileName=\"inner\"/></FileProperties></R>"
        << QStringList{"|inner||0"};
    // An unknown tag is only walked through: its FolderName does not count, so "g" stays at the
    // top, and its FileName lists nothing.
    QTest::newRow("other tags descended, no segment")
        << "<R><Group FolderName=\"G\"><FileProperties FileName=\"g\"/></Group><Other FileName=\"o\"/></R>"
        << QStringList{"|g||0"};
    QTest::newRow("empty folder") << "<R><FolderProperties FolderName=\"E\"/></R>" << QStringList();
    // Tags and attributes with other letter case are unknown ones. "a" is not a file entry, "b"
    // has no FileName, and "c" is found through an unknown tag, so it gets neither the folder "F"
    // nor a digest.
    QTest::newRow("names are case-sensitive")
        << "<R><fileproperties FileName=\"a\"/><FileProperties filename=\"b\"/><folderproperties FolderName=\"F\">"
           "<FileProperties FileName=\"c\" MD5=\"m\"/></folderproperties></R>"
        << QStringList{"|c||0"};
    // Values past 2147483647 and 4294967295 come through unchanged, so no 32-bit step may lie on
    // the way. Blanks and a plus sign around a decimal number are accepted; a negative,
    // hexadecimal, exponent or empty value gives 0.
    QTest::newRow("sizes")
        << "<R><FileProperties FileName=\"a\" Size=\"abc\"/><FileProperties FileName=\"b\" Size=\"1023\"/>"
           "<FileProperties FileName=\"c\" Size=\"2147483647\"/><FileProperties FileName=\"d\" Size=\"2147483648\"/>"
           "<FileProperties FileName=\"e\" Size=\"4294967296\"/><FileProperties FileName=\"f\" Size=\"-2048\"/>"
           "<FileProperties FileName=\"g\" Size=\" +12 \"/><FileProperties FileName=\"h\" Size=\"0x10\"/>"
           "<FileProperties FileName=\"i\" Size=\"1e3\"/><FileProperties FileName=\"j\" Size=\"\"/></R>"
        << QStringList{"|a||0", "|b||1023", "|c||2147483647", "|d||2147483648", "|e||4294967296", "|f||0", "|g||12", "|h||0", "|i||0", "|j||0"};
    // Joining an empty folder name would put a slash in front: "" and "etc/passwd" would become
    // "/etc/passwd". The whole content of such a folder is dropped, even when it lies within a
    // proper one like "A".
    QTest::newRow("nameless folder would be absolute")
        << "<R><FolderProperties><FileProperties FileName=\"etc/passwd\"/></FolderProperties>"
           "<FolderProperties FolderName=\"\"><FileProperties FileName=\"x\"/></FolderProperties>"
           "<FolderProperties FolderName=\"A\"><FolderProperties><FileProperties FileName=\"y\"/></FolderProperties>"
           "</FolderProperties><FileProperties FileName=\"ok\"/></R>"
        << QStringList{"|ok||0"};
    // A bad folder name takes its content with it, while a bad file name costs that file alone.
    // That is why "fine" in "D" survives next to a name holding a line feed (&#10;).
    QTest::newRow("hostile names skipped, neighbours kept")
        << "<R><FileProperties FileName=\"../x\"/><FileProperties FileName=\"..\\x\"/><FileProperties FileName=\"/etc/passwd\"/>"
           "<FileProperties FileName=\"C:x\"/><FileProperties FileName=\"\"/><FileProperties/>"
           "<FolderProperties FolderName=\"..\"><FileProperties FileName=\"up\"/></FolderProperties>"
           "<FolderProperties FolderName=\"a/../..\"><FileProperties FileName=\"up2\"/></FolderProperties>"
           "<FolderProperties FolderName=\"D\"><FileProperties FileName=\"a&#10;b\"/><FileProperties FileName=\"fine\"/>"
           "</FolderProperties></R>"
        << QStringList{"D/|fine||0"};
    // An empty CDATA section or an instruction is enough to make a file entry count as having
    // content, and so is the zero-width space. The no-break space and the ideographic space
    // (U+3000) count as white space, so "nbsp" stays listed.
    QTest::newRow("cdata, instructions and visible text are content; any white space is not")
        << QStringLiteral("<R><FileProperties FileName=\"cdata\"><![CDATA[]]></FileProperties>"
                          "<FileProperties FileName=\"pi\"><?x y?></FileProperties>"
                          "<FileProperties FileName=\"zwsp\">\u200b</FileProperties>"
                          "<FileProperties FileName=\"amp\">&amp;</FileProperties>"
                          "<FileProperties FileName=\"nbsp\">\u00a0&#32;&#10;\u3000</FileProperties></R>")
        << QStringList{"|nbsp||0"};
    // Names are compared with their prefix: p:FileProperties lists nothing, p:md5 sets no digest,
    // and p:FolderProperties adds no segment, which leaves "c" at the top.
    QTest::newRow("prefixes are part of names")
        << "<R xmlns:p=\"urn:x\"><p:FileProperties FileName=\"a\"/><FileProperties FileName=\"b\" p:md5=\"m\"/>"
           "<p:FolderProperties FolderName=\"P\"><FileProperties FileName=\"c\"/></p:FolderProperties></R>"
        << QStringList{"|b||0", "|c||0"};
    // FileName, the letters a to m, o and md5 make sixteen, the most allowed. The equals sign
    // inside the value of "o" must not be counted as a seventeenth.
    QTest::newRow("sixteen attributes") << "<R><FileProperties FileName=\"a\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" "
                                           "i=\"\" j=\"\" k=\"\" l=\"\" m=\"\" o='=' md5=\"x\"/></R>"
                                        << QStringList{"|a|x|0"};
    // Attribute-like text in comments, CDATA and instructions must neither be counted nor upset
    // the tracking of quotes, and a ">" or a foreign quote inside a value must not end it.
    QTest::newRow("markup characters in comments, cdata and values")
        << "<?xml version=\"1.0\"?><!-- <a b=\"1\" c=2> don't --><R><!----><![CDATA[ <x a=1 b=2 c=\"> ]] ]]>"
           "<FileProperties FileName=\"ab\" md5='q\">\"' Size=\"7\"/><?pi a=b?></R>"
        << QStringList{"|ab|q\">\"|7"};
    // A folder named "." is still the top, so Pellwick.exe inside it is skipped too, while the one
    // in "Sub" is an ordinary file. Pellwick_new.exe is kept because that is the name under which
    // a new launcher is listed.
    QTest::newRow("launcher's own images skipped at the top only")
        << "<R><FileProperties FileName=\"Pellwick.exe\"/><FileProperties FileName=\"Pellwick_old.exe\"/>"
           "<FileProperties FileName=\".pellwick-digests\"/><FileProperties FileName=\".pellwick-release\"/>"
           "<FileProperties FileName=\"Pellwick_new.exe\"/><FolderProperties FolderName=\".\"><FileProperties FileName=\"Pellwick.exe\"/>"
           "</FolderProperties><FolderProperties FolderName=\"Sub\"><FileProperties FileName=\"Pellwick.exe\"/></FolderProperties></R>"
        << QStringList{"|Pellwick_new.exe||0", "Sub/|Pellwick.exe||0"};
    // Both ends of the lock name count: ".pellwick-.lock.bak" does not end in ".lock" and
    // "pellwick-x.lock" lacks the leading dot, so both are kept. An own name used as a folder
    // drops the files inside it.
    QTest::newRow("launcher's own names skipped at any depth")
        << "<R><FolderProperties FolderName=\".pellwick-digests\"><FileProperties FileName=\"x.bin\"/></FolderProperties>"
           "<FolderProperties FolderName=\".pellwick-release\"><FileProperties FileName=\"x\"/></FolderProperties>"
           "<FolderProperties FolderName=\"a\"><FileProperties FileName=\".pellwick-x.lock\"/>"
           "<FileProperties FileName=\".pellwick-digests\"/><FileProperties FileName=\"kept\"/></FolderProperties>"
           "<FolderProperties FolderName=\"a/.pellwick-release\"><FileProperties FileName=\"y\"/></FolderProperties>"
           "<FileProperties FileName=\".pellwick-0f0e0d0c-0b0a-4908-8706-050403020100.lock\"/>"
           "<FileProperties FileName=\".pellwick-.lock.bak\"/><FileProperties FileName=\"pellwick-x.lock\"/></R>"
        << QStringList{"a/|kept||0", "|.pellwick-.lock.bak||0", "|pellwick-x.lock||0"};
    // The suffix must end the name, so "c.pellwick-partial" is an ordinary file. On a folder the
    // suffix drops the folder's content.
    QTest::newRow("part and unverified files skipped, their targets kept")
        << "<R><FileProperties FileName=\"a.bin\"/><FileProperties FileName=\"a.bin.pellwick-part\"/>"
           "<FileProperties FileName=\"1f3870be274f6c49b3e31a0c6728957f.pellwick-part\"/>"
           "<FolderProperties FolderName=\"d.pellwick-part\"><FileProperties FileName=\"b\"/></FolderProperties>"
           "<FileProperties FileName=\"c.pellwick-unverified\"/><FileProperties FileName=\"c.pellwick-partial\"/></R>"
        << QStringList{"|a.bin||0", "|c.pellwick-partial||0"};
    // The attribute holds 64 lower-case hex digits, one space and a file name. The name is all
    // that follows that first space, so it may contain spaces itself.
    QTest::newRow("block map named beside its file")
        << QStringLiteral("<R><FolderProperties FolderName=\"Data\"><FileProperties FileName=\"a.pak\" md5=\"m\" "
                          "Size=\"9\" blockmap=\"%1 a.pak.pellwick-blockmap\"/></FolderProperties>"
                          "<FileProperties FileName=\"b\" blockmap=\"%1 Bản đồ khối\"/></R>").arg(MapSha)
        << QStringList{"Data/|a.pak|m|9|a.pak.pellwick-blockmap|" + MapSha, QStringLiteral("|b||0|Bản đồ khối|") + MapSha};
    // Each entry breaks one part of the form: letter case, 63 digits in place of 64, no name, no
    // space, a path in place of a name, two spaces, or an attribute name that does not match
    // exactly. The map is optional, so a bad one costs the map and not the file.
    QTest::newRow("block map not of its form is no map, the file is kept")
        << QStringLiteral("<R><FileProperties FileName=\"upper\" blockmap=\"%2 m\"/>"
                          "<FileProperties FileName=\"short\" blockmap=\"%3 m\"/>"
                          "<FileProperties FileName=\"noname\" blockmap=\"%1 \"/>"
                          "<FileProperties FileName=\"nospace\" blockmap=\"%1m\"/>"
                          "<FileProperties FileName=\"slash\" blockmap=\"%1 ../m\"/>"
                          "<FileProperties FileName=\"backslash\" blockmap=\"%1 a\\m\"/>"
                          "<FileProperties FileName=\"dotdot\" blockmap=\"%1 ..\"/>"
                          "<FileProperties FileName=\"padded\" blockmap=\"%1  m\"/>"
                          "<FileProperties FileName=\"prefixed\" p:blockmap=\"%1 m\" xmlns:p=\"urn:x\"/>"
                          "<FileProperties FileName=\"case\" BlockMap=\"%1 m\"/></R>")
               .arg(MapSha, MapSha.toUpper(), MapSha.left(63))
        << QStringList{"|upper||0", "|short||0", "|noname||0", "|nospace||0", "|slash||0", "|backslash||0",
                       "|dotdot||0", "|padded||0", "|prefixed||0", "|case||0"};
    QTest::newRow("vietnamese names") << QStringLiteral("<R><FolderProperties FolderName=\"Dữ liệu\"><FileProperties FileName=\"Tiếng Việt.txt\"/>"
                                                        "</FolderProperties></R>")
                                      << QStringList{QStringLiteral("Dữ liệu/|Tiếng Việt.txt||0")};
}

void tst_Manifest::walk()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, expected);
    QCOMPARE(listing(xml), expected);
}

// Writes the high byte of each unit first, whatever the order of the host, and adds no byte-order
// mark; rows that want one put it in front.
static QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        out += char(c.unicode() >> 8);
        out += char(c.unicode() & 0xff);
    }
    return out;
}

void tst_Manifest::refused_data()
{
    QTest::addColumn<QByteArray>("xml");

    // The doctype alone is the reason for refusal, even when it declares nothing.
    QTest::newRow("harmless doctype") << QByteArray("<!DOCTYPE R><R><FileProperties FileName=\"a\"/></R>");
    // Each level repeats the one below ten times, so l9 stands for 10^9 copies of "ha", two
    // billion characters from a text of about a kilobyte.
    QTest::newRow("billion laughs") << QByteArray(
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY l0 \"ha\">"
        "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
        "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\"><!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
        "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\"><!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
        "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\"><!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
        "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>"
        "<R><FileProperties FileName=\"&l9;\"/></R>");
    // One entity of 1 MiB used 4096 times would expand to 4 GiB without any nesting, so a limit on
    // nested entities alone would not catch it.
    const QByteArray big(1 << 20, 'a');
    QByteArray refs;
    for (int i = 0; i < 4096; ++i)
        refs += "&b;";
    QTest::newRow("quadratic blowup") << QByteArray("<!DOCTYPE R [<!ENTITY b \"" + big + "\">]><R><FileProperties FileName=\"" + refs + "\"/></R>");
    QTest::newRow("undeclared entity") << QByteArray("<R><FileProperties FileName=\"&x;\"/></R>");
    QTest::newRow("two roots") << QByteArray("<R/><R/>");
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>");
    QTest::newRow("white space only") << QByteArray(" \n\t ");
    QTest::newRow("json") << QByteArray("{\"FileName\": \"a\"}");
    QTest::newRow("truncated after the root") << QByteArray("<R/><!-- ");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The 38 bytes run to the end of the closing tag.
    QTest::newRow("nul byte") << QByteArray("<R><FileProperties FileName=\"a\0\"/></R>", 38);
    // The byte c3 opens a two-byte sequence, but 28 cannot be its second byte.
    QTest::newRow("invalid utf-8") << QByteArray("<R><FileProperties FileName=\"\xc3\x28\"/></R>");
    // Bytes are checked even where the text itself is thrown away.
    QTest::newRow("invalid in a comment") << QByteArray("<R><!-- \xff --></R>");
    QTest::newRow("seventeen attributes") << QByteArray("<R><FileProperties a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' "
                                                        "m='' n='' o='' p='' q=''/></R>");
    // Far past the limit of sixteen, so the count has to stop the reading early and not after the
    // whole element has been taken in.
    QByteArray many = "<R><FileProperties";
    for (int i = 0; i < 200000; ++i)
        many += " a" + QByteArray::number(i) + "=''";
    QTest::newRow("200000 attributes, refused at once") << many + "/></R>";
    QTest::newRow("many attributes in an end tag") << QByteArray("<R></R a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' "
                                                                 "m='' n='' o='' p='' q=''>");
    // The same text is repeated in UTF-16, where a count of single ASCII bytes would have to deal
    // with a zero byte beside each character.
    const QString text = QString::fromLatin1(many + "/></R>");
    QByteArray utf16("\xff\xfe");
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("200000 attributes in utf-16") << utf16;
    QTest::newRow("200000 attributes in utf-16 big-endian, no byte-order mark")
        << utf16be(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + text);

    // Encodings in which a markup character is not its ASCII byte: the reader takes them, the
    // attribute count would not hold.
    QByteArray utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><R><FileProperties";
    // In UTF-7 "+AD0-" stands for an equals sign, so these attributes hold none of the bytes that
    // a count by ASCII characters looks for.
    for (int i = 0; i < 50000; ++i)
        utf7 += " a" + QByteArray::number(i) + "+AD0-''";
    QTest::newRow("utf-7, 50000 attributes") << utf7 + "/></R>";
    // A single attribute is refused as well: the encoding is the reason, not the number.
    QTest::newRow("utf-7, harmless") << QByteArray("<?xml version=\"1.0\" encoding=\"utf-7\"?><R><FileProperties FileName+AD0-\"a\"/></R>");
    // The declaration is in ASCII and the rest in the code page it names, where even "<" is
    // another byte.
    QTest::newRow("ebcdic") << QByteArray("<?xml version=\"1.0\" encoding=\"IBM037\"?>"
                                          "\x4c\xd9\x6e\x4c\xc6\x89\x93\x85\xd7\x99\x96\x97\x85\x99\xa3\x89\x85\xa2\x40\xc6"
                                          "\x89\x93\x85\xd5\x81\x94\x85\x7e\x7f\x81\x7f\x61\x6e\x4c\x61\xd9\x6e");
    // The body is plain ASCII that would read the same in either encoding; the name in the
    // declaration is enough to refuse it.
    QTest::newRow("shift_jis") << QByteArray("<?xml version='1.0' encoding='Shift_JIS'?><R><FileProperties FileName=\"a\"/></R>");
    QTest::newRow("iso-2022-jp") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><R><FileProperties FileName=\"a\"/></R>");
    // The name contradicts the bytes that carry it, so reader and guard could disagree about where
    // the characters lie.
    QTest::newRow("utf-16 named, single bytes written") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><FileProperties FileName=\"a\"/></R>");
    QTest::newRow("two encodings named") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-7\"?><R/>");
    const QString small = QStringLiteral("<R><FileProperties FileName=\"a\"/></R>");
    const QVector<uint> ucs4 = small.toUcs4();
    // The length of four is needed because the mark ends in two zero bytes. Its first two bytes
    // equal the UTF-16 little-endian mark, so the two can be mistaken for each other.
    QByteArray utf32("\xff\xfe\0\0", 4);
    utf32.append(reinterpret_cast<const char *>(ucs4.constData()), ucs4.size() * 4);
    QTest::newRow("utf-32 with a byte-order mark") << utf32;
    // Cuts off the four bytes of the mark and leaves the same content.
    QTest::newRow("utf-32 without one") << utf32.mid(4);
}

void tst_Manifest::refused()
{
    QFETCH(QByteArray, xml);
    Manifest doc;
    QVERIFY(!parseManifest(xml, &doc));
    // Refusal must also leave nothing behind: a caller that looked at the entries anyway would
    // otherwise act on half a manifest.
    QVERIFY(doc.entries.isEmpty());
    QVERIFY(CheckFolder(doc).isEmpty());
}

void tst_Manifest::sizeCap()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("version.xml"));
    const QByteArray head("<R><FileProperties FileName=\"a\"/></R>");
    // Spaces after the root are allowed by XML, so they bring the manifest to exactly
    // MaxManifestBytes without changing what it lists.
    QByteArray content = head + QByteArray(int(MaxManifestBytes) - head.size(), ' ');
    QVERIFY(TestUtil::writeFile(path, content));
    Manifest doc;
    QVERIFY(loadManifest(path, &doc));
    QCOMPARE(CheckFolder(doc).size(), 1);
    // The cap holds for bytes in memory as well as for a file, so both ways in are tried at the
    // limit and one byte past it.
    QVERIFY(parseManifest(content, &doc));

    content += ' ';
    QVERIFY(TestUtil::writeFile(path, content));
    // The same object held one entry from the accepted load, so this also shows that a failed load
    // clears what was there before.
    QVERIFY(!loadManifest(path, &doc));
    QVERIFY(doc.entries.isEmpty());
    QVERIFY(!parseManifest(content, &doc));
}

void tst_Manifest::depthCap()
{
    auto nested = [](int depth) {
        QByteArray xml;
        for (int i = 0; i < depth; ++i)
            xml += "<G>";
        xml += "<FileProperties FileName=\"a\"/>"; // one level more
        for (int i = 0; i < depth; ++i)
            xml += "</G>";
        return xml;
    };
    Manifest doc;
    // MaxManifestDepth - 1 groups and the file inside them reach exactly the deepest level
    // allowed; one group more is refused.
    QVERIFY(parseManifest(nested(MaxManifestDepth - 1), &doc));
    QCOMPARE(CheckFolder(doc).size(), 1);
    QVERIFY(!parseManifest(nested(MaxManifestDepth), &doc));
    // Deep enough to overflow a thread's stack in the tree's own recursion.
    QVERIFY(!parseManifest(nested(1000000), &doc));
}

// The bytes of the distinct string buffers a manifest's files hold: what reading it keeps.
static qint64 heldBytes(const QList<ManifestFile> &files)
{
    // QString shares its buffer between copies, so buffers are told apart by address: a hundred
    // files with one shared folder string count it once, and a hundred separate copies count in
    // full.
    QSet<const void *> seen;
    qint64 bytes = 0;
    auto count = [&](const QString &text) {
        if (!text.isEmpty() && !seen.contains(text.constData())) {
            seen.insert(text.constData());
            // The capacity and not the length is counted, because room reserved but unused takes
            // memory too.
            bytes += text.capacity() * qint64(sizeof(QChar));
        }
    };
    for (const ManifestFile &f : files) {
        for (const QString *text : {&f.dir, &f.file, &f.md5, &f.sha256, &f.blockMap, &f.blockMapSha256})
            count(*text);
    }
    return bytes;
}

// n nested folders of the given name length, and a file name making the path total long.
static QByteArray deepManifest(int folders, int nameLength, int total)
{
    QByteArray xml = "<R>";
    int used = 0;
    for (int i = 0; i < folders; ++i) {
        // The letter changes with the level and starts again after 26, so neighbouring folders
        // differ in name.
        xml += "<FolderProperties FolderName=\"" + QByteArray(nameLength, char('a' + i % 26)) + "\">";
        // The extra one is the slash after each folder name. Sixteen names of 254 characters use
        // 16 * 255 = 4080 characters.
        used += nameLength + 1;
    }
    // The file name fills what is left, so total must be larger than what the folders already use;
    // a total of 4090 after those 4080 would give a name of ten characters.
    xml += "<FileProperties FileName=\"" + QByteArray(total - used, 'f') + "\" md5=\"m\"/>";
    for (int i = 0; i < folders; ++i)
        xml += "</FolderProperties>";
    return xml + "</R>";
}

void tst_Manifest::pathCap()
{
    // The longest path allowed, of folders with the longest names a file system takes.
    Manifest doc;
    QVERIFY(parseManifest(deepManifest(16, 254, MaxManifestPath), &doc));
    const QList<ManifestFile> files = CheckFolder(doc);
    QCOMPARE(files.size(), 1);
    // Folder and file name add up to the bound exactly, so nothing was cut to make the path fit.
    QCOMPARE(files.at(0).dir.size() + files.at(0).file.size(), MaxManifestPath);
    QVERIFY(!parseManifest(deepManifest(16, 254, MaxManifestPath + 1), &doc));
    QVERIFY(doc.entries.isEmpty());
    // A folder's path alone past the bound, whatever is inside it.
    QVERIFY(!parseManifest("<R><FolderProperties FolderName=\"" + QByteArray(MaxManifestPath, 'd')
                           + "\"><FileProperties FileName=\"a\"/></FolderProperties></R>", &doc));
    // The root, these folders and the file come to MaxManifestDepth levels, which depth alone
    // would allow; it is the length of the path that gets this refused.
    QVERIFY(!parseManifest(deepManifest(MaxManifestDepth - 2, 100, 25500), &doc));
}

// Shapes that make the most of the bounds: memory held stays within a small multiple of the
// manifest's own bytes, whether the manifest is refused or read.
void tst_Manifest::memoryFollowsTheBytes_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("usable");

    // One folder of a long name holding many folders of one file each: every file's path
    // carries the long name.
    const auto wide = [](int nameLength, int folders) -> QByteArray {
        // The long name is written once in the manifest, but each inner folder's path repeats it.
        // That makes memory grow much faster than the input if it is not limited.
        QByteArray xml = "<R><FolderProperties FolderName=\"" + QByteArray(nameLength, 'L') + "\">";
        for (int i = 0; i < folders; ++i)
            xml += "<FolderProperties FolderName=\"" + QByteArray::number(i) + "\"><FileProperties FileName=\"f\" md5=\"m\"/></FolderProperties>";
        return xml + "</FolderProperties></R>";
    };
    // Less than half a megabyte of XML would need 5000 folder paths of about 4000 characters each,
    // some 20 million characters in all.
    QTest::newRow("long name over 5000 folders of one file") << wide(4000, 5000) << false;
    QTest::newRow("longer name than a path may be, over 5000 folders") << wide(100000, 5000) << false;
    // A game folder's usual shape: a few levels of ordinary names, many files in each.
    QByteArray usual = "<R>";
    // Makes 50 * 100 = 5000 files. Files in the same folder can share one folder string, and the
    // paths are short next to the markup, so the limits must let this through.
    for (int d = 0; d < 50; ++d) {
        usual += "<FolderProperties FolderName=\"Data\"><FolderProperties FolderName=\"Textures of the world " + QByteArray::number(d)
            + "\"><FolderProperties FolderName=\"Characters and monsters\">";
        for (int i = 0; i < 100; ++i)
            usual += "<FileProperties FileName=\"t" + QByteArray::number(i) + ".dds\" md5=\"0123456789abcdef0123456789abcdef\" Size=\"1\"/>";
        usual += "</FolderProperties></FolderProperties></FolderProperties>";
    }
    QTest::newRow("usual game folder") << usual + "</R>" << true;
    // The deepest paths allowed, one file each, side by side.
    QByteArray deepest = "<R>";
    // deepManifest() returns a complete document; mid(3) takes off "<R>" and chopped(4) takes off
    // "</R>", so the forty trees can stand under a single root.
    for (int i = 0; i < 40; ++i)
        deepest += deepManifest(16, 254, MaxManifestPath).mid(3).chopped(4);
    QTest::newRow("forty deepest paths") << deepest + "</R>" << true;
}

void tst_Manifest::memoryFollowsTheBytes()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, usable);
    Manifest doc;
    // Whether the manifest is read or refused is fixed for each row, and the memory limits below
    // are checked either way.
    QCOMPARE(parseManifest(xml, &doc), usable);
    const QList<ManifestFile> files = CheckFolder(doc);
    qint64 pathCharacters = 0;
    for (const ManifestFile &f : files)
        pathCharacters += f.dir.size() + f.file.size();
    // What the walk holds, and what every later stage holds per file (its whole path).
    const qint64 bound = 2 * MaxManifestPathsPerCharacter * qint64(xml.size()) + 2 * MaxManifestPath * MaxManifestPathsPerCharacter;
    // The bound has a part that grows with the manifest and a fixed part, which keeps a small
    // manifest with one long path within it. The leading 2 in both is the bytes of a UTF-16
    // character.
    QVERIFY2(heldBytes(doc.entries) <= bound, qPrintable(QStringLiteral("%1 of %2").arg(heldBytes(doc.entries)).arg(xml.size())));
    // Here each file is charged its whole path, shared or not, and doubling turns characters into
    // bytes. Sharing strings in the parser would pass the check above but could not help with this
    // one.
    QVERIFY2(2 * pathCharacters <= bound, qPrintable(QStringLiteral("%1 of %2").arg(pathCharacters).arg(xml.size())));
}

void tst_Manifest::loadMissingFile()
{
    QTemporaryDir tmp;
    Manifest doc;
    // The temporary folder is empty, so the file does not exist; that is reported as a failure and
    // not as a manifest without files.
    QVERIFY(!loadManifest(tmp.filePath(QStringLiteral("version.xml")), &doc));
    QVERIFY(doc.entries.isEmpty());
}

void tst_Manifest::declaredEncoding()
{
    Manifest doc;
    QVERIFY(parseManifest(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><FileProperties FileName=\"caf\xe9\"/></R>"), &doc));
    // value(0) gives an empty entry when the list is empty, so a lost file shows as a failed
    // comparison and not as a crash.
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("café"));

    const QString text = QStringLiteral("<R><FileProperties FileName=\"Tiếng\"/></R>");
    QByteArray utf16("\xff\xfe");
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QVERIFY(parseManifest(utf16, &doc));
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("Tiếng"));

    // Manifests written in the Vietnamese code page keep working; it writes tones as combining marks.
    QVERIFY(parseManifest(QByteArray("<?xml version=\"1.0\" encoding=\"windows-1258\"?>\r\n"
                                     "<R><FileProperties FileName=\"Ti\xea\xecng Vi\xea\xf2t.txt\" md5=\"m\"/></R>"), &doc));
    // The bytes ec and f2 become the combining marks U+0301 and U+0323 behind the letter, and the
    // name keeps that form. Composing it into single letters would give a different file name on
    // systems that compare names exactly.
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("Ti\u00ea\u0301ng Vi\u00ea\u0323t.txt"));
    // The UTF-8 mark in front, single quotes and a standalone attribute are all accepted in a
    // declaration.
    QVERIFY(parseManifest(QByteArray("\xef\xbb\xbf<?xml version='1.0' encoding='UTF-8' standalone='yes'?><R><FileProperties FileName='b'/></R>"), &doc));
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("b"));
}

// Copies the units as they lie in memory, which is little-endian order on a little-endian host.
static QByteArray utf16le(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// A refused encoding stops the reading at its declaration, before the body is read at all.
void tst_Manifest::refusedAtTheDeclaration_data()
{
    QTest::addColumn<QByteArray>("xml");

    // Written out, the body is several hundred kilobytes, far more than refusedAtTheDeclaration()
    // lets the parser take from the stream. Reading on past the declaration would therefore show.
    QString body = QStringLiteral("<R");
    for (int i = 0; i < 50000; ++i)
        body += QStringLiteral(" a%1=''").arg(i);
    body += QStringLiteral("/>");
    const auto declaration = [](const char *encoding) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(encoding));
    };
    // The declaration stays in ASCII so that its name can be read; the body alone goes through the
    // given encoder, one character at a time.
    auto singleBytes = [&](const char *encoding, auto encode) {
        QByteArray xml = declaration(encoding).toLatin1();
        for (const QChar c : body)
            xml += encode(c.toLatin1());
        return xml;
    };
    QTest::newRow("utf-7") << singleBytes("UTF-7", [](char ch) { return ch == '=' ? QByteArray("+AD0-") : QByteArray(1, ch); });
    // The last branch is for digits, which lie in a row from f0 on: "7" becomes f7. The body must
    // hold no characters beyond those listed here.
    QTest::newRow("ebcdic") << singleBytes("IBM037", [](char ch) { // IBM037, for the characters used here
        return QByteArray(1, ch == '<' ? '\x4c' : ch == '>' ? '\x6e' : ch == '/' ? '\x61' : ch == ' ' ? '\x40' : ch == '=' ? '\x7e'
                             : ch == '\'' ? '\x7d' : ch == 'R' ? '\xd9' : ch == 'a' ? '\x81' : char(0xf0 + (ch - '0')));
    });
    // Here the declaration is in UTF-32 too, so the encoding has to be recognised from the bytes
    // before any name can be read.
    const QVector<uint> units = QString(declaration("UTF-32") + body).toUcs4();
    QTest::newRow("utf-32") << QByteArray("\xff\xfe\0\0", 4) + QByteArray(reinterpret_cast<const char *>(units.constData()), units.size() * 4);
    // The declaration in one byte order, the body in the order it names: the reader follows the
    // name, and a guard reading the first order would see no markup in the body at all.
    QTest::newRow("little-endian bytes naming UTF-16BE") << utf16le(declaration("UTF-16BE")) + utf16be(body);
    QTest::newRow("big-endian bytes naming UTF-16LE") << utf16be(declaration("UTF-16LE")) + utf16le(body);
    // Mark and declaration agree on little-endian bytes, but the name says big-endian and the body
    // follows the name.
    QTest::newRow("byte-order mark against the name")
        << "\xff\xfe" + utf16le(declaration("utf-16be")) + utf16be(body);
}

void tst_Manifest::refusedAtTheDeclaration()
{
    QFETCH(QByteArray, xml);
    // Reading through a device makes the progress visible: pos() tells afterwards how many bytes
    // the parser took.
    QBuffer source(&xml);
    QVERIFY(source.open(QIODevice::ReadOnly));
    Manifest doc;
    QVERIFY(!readManifest(&source, &doc));
    QVERIFY(doc.entries.isEmpty());
    // The reader takes the stream in pieces of a few KiB; the refusal comes with the first.
    QVERIFY2(source.pos() <= 64 * 1024, qPrintable(QString::number(source.pos())));
}

// The guard alone, fed all at once and a byte at a time: what it refuses, the XML reader never parses.
void tst_Manifest::guard_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");

    QTest::newRow("doctype") << QByteArray("<!DOCTYPE R><R/>") << true;
    QTest::newRow("doctype after the declaration") << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY a \"b\">]><R/>") << true;
    // The declaration stands inside the root without a doctype around it and is refused all the
    // same.
    QTest::newRow("entity declaration alone") << QByteArray("<R><!ENTITY a \"b\"></R>") << true;
    // After "<!" only a comment or a CDATA section may follow; a single dash opens neither.
    QTest::newRow("one dash") << QByteArray("<R><!-x--></R>") << true;
    // Twelve bytes: the mark and the five characters "<!DOC". The refusal must not wait for the
    // full word or the end of the tag.
    QTest::newRow("doctype in utf-16") << QByteArray("\xff\xfe<\0!\0D\0O\0C\0", 12) << true;
    // Inside a comment or a CDATA section the word is plain text, so it must pass.
    QTest::newRow("comment and cdata") << QByteArray("<!-- <!DOCTYPE --><R><![CDATA[<!DOCTYPE]]></R>") << false;
    QTest::newRow("sixteen attributes") << QByteArray("<R a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p=''/>") << false;
    QTest::newRow("seventeen attributes") << QByteArray("<R a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p='' q=''/>") << true;
    QTest::newRow("windows-1258") << QByteArray("<?xml version=\"1.0\" encoding=\"WINDOWS-1258\"?><R/>") << false;
    QTest::newRow("iso-8859-15") << QByteArray("<?xml version=\"1.0\" encoding='iso-8859-15'?><R/>") << false;
    // Nothing follows the declaration, so the guard must refuse by the end of it and not at some
    // later markup.
    QTest::newRow("utf-7") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?>") << true;
    QTest::newRow("ucs-2") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>") << true;
    // The name must fit the bytes it is written in: UTF-8 named in UTF-16 is refused, while
    // "utf-16" after a mark is fine because the mark settles the order.
    QTest::newRow("utf-8 named in utf-16") << "\xfe\xff" + utf16be(QStringLiteral("<?xml version='1.0' encoding='utf-8'?><R/>")) << true;
    QTest::newRow("utf-16 named in utf-16") << "\xfe\xff" + utf16be(QStringLiteral("<?xml version='1.0' encoding='utf-16'?><R/>")) << false;
    // Without a mark the name has to settle the byte order, so UTF-16LE and UTF-16BE pass when the
    // bytes match them.
    QTest::newRow("utf-16le named, no byte-order mark") << utf16le(QStringLiteral("<?xml version='1.0' encoding='UTF-16LE'?><R/>")) << false;
    QTest::newRow("utf-16be named, no byte-order mark") << utf16be(QStringLiteral("<?xml version='1.0' encoding='utf-16BE'?><R/>")) << false;
    QTest::newRow("utf-16be named in little-endian bytes") << utf16le(QStringLiteral("<?xml version='1.0' encoding='UTF-16BE'?><R/>")) << true;
    QTest::newRow("utf-16le named after a big-endian mark") << "\xfe\xff" + utf16be(QStringLiteral("<?xml version='1.0' encoding='UTF-16LE'?><R/>")) << true;
    // Without a mark the reader takes "UTF-16" in the host's order, whatever the bytes.
    QTest::newRow("utf-16 named, no byte-order mark") << utf16le(QStringLiteral("<?xml version='1.0' encoding='UTF-16'?><R/>")) << true;
    // A declaration counts only at the very start; further in, the same text is an ordinary
    // instruction and its encoding has no effect.
    QTest::newRow("encoding in a later instruction is no declaration") << QByteArray("<R><?xml encoding='UTF-7'?></R>") << false;
    // The guard has to hold the declaration until it ends, so its length is limited; 300 spaces go
    // past that limit although the XML is well-formed.
    QTest::newRow("endless declaration") << QByteArray("<?xml version=\"1.0\"" + QByteArray(300, ' ') + "?>") << true;
}

void tst_Manifest::guard()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    MarkupGuard whole(MaxManifestAttributes);
    // feed() returns false on refusal, and refused() must then say the same.
    QCOMPARE(!whole.feed(bytes.constData(), bytes.size()), refused);
    QCOMPARE(whole.refused(), refused);
    MarkupGuard split(MaxManifestAttributes);
    // One byte at a time cuts through each keyword and each UTF-16 unit, so the guard must carry
    // its state from call to call. The results are ignored here, so a refusal must also last while
    // more bytes are fed.
    for (int i = 0; i < bytes.size(); ++i)
        split.feed(bytes.constData() + i, 1);
    QCOMPARE(split.refused(), refused);
}

void tst_Manifest::windowsRulesOnRequest()
{
    Manifest doc;
    QVERIFY(parseManifest("<R><FileProperties FileName=\"nul.txt\"/><FileProperties FileName=\"a.txt\"/>"
                          "<FileProperties FileName=\"PELLWICK.exe\"/><FileProperties FileName=\"pellwick_OLD.EXE\"/></R>", &doc));
    // Under Windows rules just "a.txt" is left: "nul.txt" names a device, and the other two are
    // the launcher's own names in other letter case. Under Posix rules case matters and there are
    // no device names, so all four stay.
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Windows).size(), 1);
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Posix).size(), 4);
    // Windows ignores letter case in the launcher's own names too; a backslash separates there.
    QVERIFY(parseManifest("<R><FileProperties FileName=\"A.PAK.PELLWICK-PART\"/><FolderProperties FolderName=\".Pellwick-Digests\">"
                          "<FileProperties FileName=\"x\"/></FolderProperties><FileProperties FileName=\"a.pak\"/></R>", &doc));
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Windows).size(), 1);
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Posix).size(), 3);
    // A backslash is taken as a separator here even under Posix rules, so an own folder name is
    // recognised in a path written the Windows way.
    QVERIFY(OwnNames::isOwnPath(QStringLiteral("a\\.pellwick-release\\"), QStringLiteral("x"), PathRules::Posix));
}

// A UTF-16 manifest can carry a lone surrogate, which no file name can: converted, the name
// would lose it and land on another file, here the launcher's own.
void tst_Manifest::namesThatAreNotUnicode()
{
    // D800, DFFF and DBFF each stand alone, while D83D DE00 is a proper pair for one character.
    // The last name must therefore be kept, which shows that surrogates as such are not refused.
    const QString text = QString::fromUtf16(u"<R><FileProperties FileName=\"Pellwick.exe\xD800\"/>"
                                            u"<FileProperties FileName=\".pellwick-digests\xDFFF\"/>"
                                            u"<FolderProperties FolderName=\"Data\xDBFF\"><FileProperties FileName=\"x\"/></FolderProperties>"
                                            u"<FileProperties FileName=\"ok\xD83D\xDE00.txt\"/></R>");
    Manifest doc;
    QVERIFY(parseManifest("\xff\xfe" + utf16le(text), &doc));
    // The parser keeps all four entries; it is CheckFolder() that drops the three bad ones, under
    // both sets of rules.
    QCOMPARE(doc.entries.size(), 4);
    for (const PathRules rules : {PathRules::Posix, PathRules::Windows}) {
        const QList<ManifestFile> files = CheckFolder(doc, QString(), rules);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.at(0).file, QString::fromUtf16(u"ok\xD83D\xDE00.txt"));
    }
}

void tst_Manifest::sizes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("known");
    // A null string means that the attribute is left out altogether; the "zero" row has the same
    // size but counts as known.
    QTest::newRow("missing") << QString() << qint64(0) << false;
    QTest::newRow("zero") << "0" << qint64(0) << true;
    QTest::newRow("over 4 GiB") << "10737418240" << qint64(10737418240) << true;
    QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807) << true;
    // One more than a signed 64-bit number can hold. The value becomes unknown and is neither
    // clamped to the largest size nor wrapped to a negative one.
    QTest::newRow("past 64 bits") << "9223372036854775808" << qint64(0) << false;
    QTest::newRow("negative") << "-1" << qint64(0) << false;
    QTest::newRow("not decimal") << "12kB" << qint64(0) << false;
}

void tst_Manifest::sizes()
{
    QFETCH(QString, value);
    QFETCH(qint64, size);
    QFETCH(bool, known);
    const QString attribute = value.isNull() ? QString() : QStringLiteral(" Size=\"%1\"").arg(value);
    Manifest doc;
    QVERIFY(parseManifest(QStringLiteral("<R><FileProperties FileName=\"a\"%1/></R>").arg(attribute).toUtf8(), &doc));
    QCOMPARE(doc.entries.size(), 1);
    // Size and sizeKnown are read from the entry itself, because a size of 0 alone cannot tell an
    // empty file from a missing or unreadable value.
    QCOMPARE(doc.entries.at(0).size, size);
    QCOMPARE(doc.entries.at(0).sizeKnown, known);
}

QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
