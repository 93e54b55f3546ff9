#include "core/update/manifest.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_Manifest : public QObject
{
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void refused_data();
    void refused();
    void sizeCap();
    void depthCap();
    void loadMissingFile();
    void declaredEncoding();
    void windowsRulesOnRequest();
};

// "dir|file|md5|size" for each listed file, in the walk's order.
static QStringList listing(const QString &xml)
{
    QDomDocument doc;
    parseManifest(xml.toUtf8(), &doc);
    QStringList out;
    for (const ManifestFile &f : CheckFolder(doc))
        out << f.dir + QLatin1Char('|') + f.file + QLatin1Char('|') + f.md5 + QLatin1Char('|') + QString::number(f.size);
    return out;
}

void tst_Manifest::walk_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("root only") << "<Root/>" << QStringList();
    QTest::newRow("empty text") << "" << QStringList();
    QTest::newRow("not well-formed") << "<Root><FileProperties FileName=\"a\"/>" << QStringList();
    QTest::newRow("any root tag, attributes") << "<Anything><FileProperties FileName=\"a\" md5=\"m\" Size=\"5\"/></Anything>"
                                              << QStringList{"|a|m|5"};
    QTest::newRow("depth first, document order")
        << "<R><FileProperties FileName=\"a\"/><FolderProperties FolderName=\"Data\"><FileProperties FileName=\"b\"/>"
           "<FolderProperties FolderName=\"Sub\"><FileProperties FileName=\"c\"/></FolderProperties>"
           "<FileProperties FileName=\"d\"/></FolderProperties><FileProperties FileName=\"e\"/></R>"
        << QStringList{"|a||0", "Data/|b||0", "Data/Sub/|c||0", "Data/|d||0", "|e||0"};
    QTest::newRow("dot adds nothing")
        << "<R><FolderProperties FolderName=\".\"><FolderProperties FolderName=\"A\"><FolderProperties FolderName=\".\">"
           "<FileProperties FileName=\"x\"/></FolderProperties></FolderProperties></FolderProperties></R>"
        << QStringList{"A/|x||0"};
    QTest::newRow("listed twice") << "<R><FileProperties FileName=\"a\"/><FileProperties FileName=\"a\"/></R>"
                                  << QStringList{"|a||0", "|a||0"};
    QTest::newRow("file with comment lists nothing") << "<R><FileProperties FileName=\"a\"><!-- c --></FileProperties></R>"
                                                     << QStringList();
    QTest::newRow("file with text lists nothing") << "<R><FileProperties FileName=\"a\">x</FileProperties></R>" << QStringList();
    QTest::newRow("white space is no content") << "<R>\n  <FileProperties FileName=\"a\">\n  </FileProperties>\n</R>"
                                               << QStringList{"|a||0"};
    QTest::newRow("file with content is a folder")
        << "<R><FileProperties FileName=\"outer\" md5=\"o\"><FileProperties FileName=\"inner\"/></FileProperties></R>"
        << QStringList{"|inner||0"};
    QTest::newRow("other tags descended, no segment")
        << "<R><Group FolderName=\"G\"><FileProperties FileName=\"g\"/></Group><Other FileName=\"o\"/></R>"
        << QStringList{"|g||0"};
    QTest::newRow("empty folder") << "<R><FolderProperties FolderName=\"E\"/></R>" << QStringList();
    QTest::newRow("names are case-sensitive")
        << "<R><fileproperties FileName=\"a\"/><FileProperties filename=\"b\"/><folderproperties FolderName=\"F\">"
           "<FileProperties FileName=\"c\" MD5=\"m\"/></folderproperties></R>"
        << QStringList{"|c||0"};
    QTest::newRow("sizes")
        << "<R><FileProperties FileName=\"a\" Size=\"abc\"/><FileProperties FileName=\"b\" Size=\"1023\"/>"
           "<FileProperties FileName=\"c\" Size=\"2147483647\"/><FileProperties FileName=\"d\" Size=\"2147483648\"/>"
           "<FileProperties FileName=\"e\" Size=\"4294967296\"/><FileProperties FileName=\"f\" Size=\"-2048\"/>"
           "<FileProperties FileName=\"g\" Size=\" +12 \"/><FileProperties FileName=\"h\" Size=\"0x10\"/>"
           "<FileProperties FileName=\"i\" Size=\"1e3\"/><FileProperties FileName=\"j\" Size=\"\"/></R>"
        << QStringList{"|a||0", "|b||1023", "|c||2147483647", "|d||0", "|e||0", "|f||0", "|g||12", "|h||0", "|i||0", "|j||0"};
    QTest::newRow("nameless folder would be absolute")
        << "<R><FolderProperties><FileProperties FileName=\"etc/passwd\"/></FolderProperties>"
           "<FolderProperties FolderName=\"\"><FileProperties FileName=\"x\"/></FolderProperties>"
           "<FolderProperties FolderName=\"A\"><FolderProperties><FileProperties FileName=\"y\"/></FolderProperties>"
           "</FolderProperties><FileProperties FileName=\"ok\"/></R>"
        << QStringList{"|ok||0"};
    QTest::newRow("hostile names skipped, neighbours kept")
        << "<R><FileProperties FileName=\"../x\"/><FileProperties FileName=\"..\\x\"/><FileProperties FileName=\"/etc/passwd\"/>"
           "<FileProperties FileName=\"C:x\"/><FileProperties FileName=\"\"/><FileProperties/>"
           "<FolderProperties FolderName=\"..\"><FileProperties FileName=\"up\"/></FolderProperties>"
           "<FolderProperties FolderName=\"a/../..\"><FileProperties FileName=\"up2\"/></FolderProperties>"
           "<FolderProperties FolderName=\"D\"><FileProperties FileName=\"a&#10;b\"/><FileProperties FileName=\"fine\"/>"
           "</FolderProperties></R>"
        << QStringList{"D/|fine||0"};
    QTest::newRow("launcher's own images skipped at the top only")
        << "<R><FileProperties FileName=\"Pellwick.exe\"/><FileProperties FileName=\"Pellwick_old.exe\"/>"
           "<FileProperties FileName=\"Pellwick_new.exe\"/><FolderProperties FolderName=\".\"><FileProperties FileName=\"Pellwick.exe\"/>"
           "</FolderProperties><FolderProperties FolderName=\"Sub\"><FileProperties FileName=\"Pellwick.exe\"/></FolderProperties></R>"
        << QStringList{"|Pellwick_new.exe||0", "Sub/|Pellwick.exe||0"};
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

void tst_Manifest::refused_data()
{
    QTest::addColumn<QByteArray>("xml");

    QTest::newRow("harmless doctype") << QByteArray("<!DOCTYPE R><R><FileProperties FileName=\"a\"/></R>");
    QTest::newRow("billion laughs") << QByteArray(
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY l0 \"ha\">"
        "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
        "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\"><!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
        "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\"><!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
        "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\"><!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
        "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>"
        "<R><FileProperties FileName=\"&l9;\"/></R>");
    const QByteArray big(1 << 20, 'a');
    QByteArray refs;
    for (int i = 0; i < 4096; ++i)
        refs += "&b;";
    QTest::newRow("quadratic blowup") << QByteArray("<!DOCTYPE R [<!ENTITY b \"" + big + "\">]><R><FileProperties FileName=\"" + refs + "\"/></R>");
    QTest::newRow("undeclared entity") << QByteArray("<R><FileProperties FileName=\"&x;\"/></R>");
    QTest::newRow("two roots") << QByteArray("<R/><R/>");
}

void tst_Manifest::refused()
{
    QFETCH(QByteArray, xml);
    QDomDocument doc;
    QVERIFY(!parseManifest(xml, &doc));
    QVERIFY(!doc.hasChildNodes());
    QVERIFY(CheckFolder(doc).isEmpty());
}

void tst_Manifest::sizeCap()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("version.xml"));
    const QByteArray head("<R><FileProperties FileName=\"a\"/></R>");
    QByteArray content = head + QByteArray(int(MaxManifestBytes) - head.size(), ' ');
    QVERIFY(TestUtil::writeFile(path, content));
    QDomDocument doc;
    QVERIFY(loadManifest(path, &doc));
    QCOMPARE(CheckFolder(doc).size(), 1);

    content += ' ';
    QVERIFY(TestUtil::writeFile(path, content));
    QVERIFY(!loadManifest(path, &doc));
    QVERIFY(!doc.hasChildNodes());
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
    QDomDocument doc;
    QVERIFY(parseManifest(nested(MaxManifestDepth - 1), &doc));
    QCOMPARE(CheckFolder(doc).size(), 1);
    QVERIFY(!parseManifest(nested(MaxManifestDepth), &doc));
    // Deep enough to overflow a thread's stack in the tree's own recursion.
    QVERIFY(!parseManifest(nested(1000000), &doc));
}

void tst_Manifest::loadMissingFile()
{
    QTemporaryDir tmp;
    QDomDocument doc;
    QVERIFY(!loadManifest(tmp.filePath(QStringLiteral("version.xml")), &doc));
    QVERIFY(!doc.hasChildNodes());
}

void tst_Manifest::declaredEncoding()
{
    QDomDocument doc;
    QVERIFY(parseManifest(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><FileProperties FileName=\"caf\xe9\"/></R>"), &doc));
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("café"));

    const QString text = QStringLiteral("<R><FileProperties FileName=\"Tiếng\"/></R>");
    QByteArray utf16("\xff\xfe");
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QVERIFY(parseManifest(utf16, &doc));
    QCOMPARE(CheckFolder(doc).value(0).file, QStringLiteral("Tiếng"));
}

void tst_Manifest::windowsRulesOnRequest()
{
    QDomDocument doc;
    QVERIFY(parseManifest("<R><FileProperties FileName=\"nul.txt\"/><FileProperties FileName=\"a.txt\"/>"
                          "<FileProperties FileName=\"PELLWICK.exe\"/><FileProperties FileName=\"pellwick_OLD.EXE\"/></R>", &doc));
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Windows).size(), 1);
    QCOMPARE(CheckFolder(doc, QString(), PathRules::Posix).size(), 4);
}

QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
