// pellwick-fuzz-seeds <corpus-folder>
//   Writes the seed corpora of the fuzz targets with the launcher's and the publishing tool's
//   own code (the signature seeds are minisign's: see fuzz/README.md), and the inputs of the
//   faults found by hand, so that fuzzing starts from what real peers send. The same files each
//   time: rerunning changes nothing.
#include "core/blocks/blockmap.h"
#include "core/publish/compressedcopy.h"
#include "core/publish/manifestwriter.h"
#include "core/settings/launcheroption.h"
#include "core/settings/screensize.h"
#include "core/update/digestcache.h"
#include "core/manifest/manifest.h"
#include "core/release/rollbackstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdio>

namespace {

// The corpus folder. main() sets it before the first generator runs, because put() builds each
// path from it.
QString out;

// Makes the target's folder when it is missing and replaces an older seed of the same name. A
// failure is reported here, and the callers go on with their next seed.
bool put(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(out + QLatin1Char('/') + target);
    QFile f(out + QLatin1Char('/') + target + QLatin1Char('/') + name);
    const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    if (!ok)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
    return ok;
}

// An empty result can mean an empty file or one that could not be opened.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Noise from a linear congruential generator whose state wraps at 32 bits, so the same seed gives
// the same bytes on each run. The top byte is taken because the low bits of such a generator
// repeat after short periods. Seed 1 becomes 1015568748, so the first byte is 60.
QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525 + 1013904223;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// Writes code units, not characters, so an unpaired surrogate comes through unchanged. No byte
// order mark is added; a caller that wants one puts it in front. "R" (0x0052) becomes 52 00, or 00
// 52 when bigEndian is set.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        bytes += bigEndian ? char(u >> 8) : char(u & 0xff);
        bytes += bigEndian ? char(u & 0xff) : char(u >> 8);
    }
    return bytes;
}

void manifests()
{
    // The digests need only the right form, 32 and 64 lower-case hex digits, which is what
    // publishable() in the manifest target asks for.
    const QString md5 = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    const QString sha = QString(64, QLatin1Char('a'));
    QList<PublishedFile> files{
        {QStringLiteral("Pellwick_new.exe"), 3, md5, sha},
        {QStringLiteral("Data/zeph.ini"), 4, md5},
        {QStringLiteral("Data/Maps/world.pak"), 5000000, md5, sha, QStringLiteral("world.pak.pwmap"), sha},
        {QStringLiteral("Dữ liệu/âm thanh.ogg"), 0, md5},
    };
    put(QStringLiteral("manifest"), QStringLiteral("published.xml"), manifestXml(files));
    // Only the first two entries: neither has a block map, the field for which publishable() turns
    // a whole list down.
    put(QStringLiteral("manifest"), QStringLiteral("mirrors.xml"), manifestXml(files.mid(0, 2), sha));
    // Written by hand for what the walk must cope with: a size with a sign, a folder without a
    // name, a digest that is not hex, an entry with a comment inside it, and a folder named "..".
    put(QStringLiteral("manifest"), QStringLiteral("walk.xml"),
        "<?xml version=\"1.0\"?>\n<Root><FolderProperties FolderName=\".\"><FileProperties FileName=\"a\" md5=\"" + md5.toLatin1()
            + "\" Size=\"+12\"/><FolderProperties><FileProperties FileName=\"b\" md5=\"X\"/></FolderProperties>"
              "<FileProperties FileName=\"c\"><!-- a folder --></FileProperties>"
              "<FolderProperties FolderName=\"..\"><FileProperties FileName=\"up\"/></FolderProperties></FolderProperties></Root>\n");
    // A declaration that contradicts the bytes: UTF-16LE text that says UTF-16BE, and the
    // mirror case, with many attributes behind it.
    QString attributes;
    // The names are numbered, a0 to a199, because XML forbids the same attribute twice in one
    // element.
    for (int i = 0; i < 200; ++i)
        attributes += QStringLiteral(" a%1=\"\"").arg(i);
    const QString body = QStringLiteral("<R><FileProperties FileName=\"x\"") + attributes + QStringLiteral("/></R>");
    // With no byte order mark in front, only the bytes themselves contradict the declaration.
    put(QStringLiteral("manifest"), QStringLiteral("utf16le-says-be.xml"),
        utf16(QStringLiteral("<?xml version='1.0' encoding='UTF-16BE'?>") + body, false));
    put(QStringLiteral("manifest"), QStringLiteral("utf16be-says-le.xml"),
        utf16(QStringLiteral("<?xml version='1.0' encoding='UTF-16LE'?>") + body, true));
    // Names that are not valid Unicode, aimed at the launcher's own files.
    const QString surrogates = QStringLiteral("<?xml version='1.0' encoding='UTF-16LE'?><R>")
        + QStringLiteral("<FileProperties FileName=\"Pellwick.exe") + QChar(0xD800) + QStringLiteral("\" md5=\"") + md5
        + QStringLiteral("\"/><FileProperties FileName=\".pellwick-digests") + QChar(0xDFFF) + QStringLiteral("\"/></R>");
    // FF FE is the UTF-16LE byte order mark. Here mark, declaration and bytes agree, so the
    // unpaired surrogates are the only thing wrong with the text.
    put(QStringLiteral("manifest"), QStringLiteral("surrogate-names.xml"), "\xff\xfe" + utf16(surrogates, false));
    // Long folder names, deep: memory must follow the manifest's bytes.
    QByteArray deep = "<R><FolderProperties FolderName=\"" + QByteArray(2000, 'd') + "\">";
    // The fifty folders lie side by side within the one of 2000 letters, so their files' full
    // paths add up to more than 100,000 bytes from an input of less than 10,000.
    for (int i = 0; i < 50; ++i)
        deep += "<FolderProperties FolderName=\"" + QByteArray::number(i) + "\"><FileProperties FileName=\"f\" md5=\""
            + md5.toLatin1() + "\"/></FolderProperties>";
    put(QStringLiteral("manifest"), QStringLiteral("long-folder-names.xml"), deep + "</FolderProperties></R>");
}

// Each case goes through the same scratch file, since makeBlockMap() takes a path and not bytes. A
// case that fails is left out and the rest are still written.
void blockMaps(const QString &scratch)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        BlockMapOptions options;
    };
    const QList<Case> cases{
        {"random.pwmap", pseudoRandom(40000, 1), {}},
        {"zeros.pwmap", QByteArray(64 * 1024, '\0'), {}},
        {"short.pwmap", QByteArray("a file shorter than one block"), {}},
        {"empty.pwmap", QByteArray(), {}},
        {"long-hashes.pwmap", pseudoRandom(20000, 2), {2048, 16, 16384}},
    };
    for (const Case &c : cases) {
        const QString path = scratch + QStringLiteral("/file");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(c.content) != c.content.size())
            continue;
        // QFile buffers what is written; without closing it first, makeBlockMap() could read a
        // file that is still short.
        f.close();
        BlockMap map;
        QString error;
        if (!makeBlockMap(path, &map, &error, c.options)) {
            std::fprintf(stderr, "%s: %s\n", c.name, qPrintable(error));
            continue;
        }
        put(QStringLiteral("blockmap"), QString::fromLatin1(c.name), map.encode());
        if (QByteArray(c.name) == "zeros.pwmap") {
            // Every block claims a zero block's weak sum and another strong hash.
            for (size_t b = 0; b < map.weak.size(); ++b) {
                map.weak[b] = map.weak.front();
                // The strong hashes lie one after another, strongBytes each, so this is the first
                // byte of block b's hash; at 16 bytes a hash, block 3 starts at 48. The tables
                // keep their sizes, so the map still fits its header.
                map.strong[int(b) * map.strongBytes] = char(b);
            }
            put(QStringLiteral("blockmap"), QStringLiteral("colliding.pwmap"), map.encode());
        }
    }
}

void digestCaches(const QString &scratch)
{
    DigestCache cache;
    // Made-up values instead of a real file's, whose times and id would change the seed from run
    // to run.
    Platform::FileStat stat;
    stat.kind = Platform::FileStat::Kind::Regular;
    stat.size = 3;
    stat.modified = 1700000000000000000;
    stat.changed = 1700000000500000000;
    stat.volume = 2049;
    stat.fileId = 131;
    cache.insert(QStringLiteral("Data/zeph.ini"), stat, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    stat.fileId = 132;
    cache.insert(QStringLiteral("Dữ liệu/a b.pak"), stat, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    if (!cache.save(scratch))
        return;
    QByteArray text = fileBytes(QDir(scratch).filePath(DigestCache::fileName()));
    // The scratch folder has a different name each run. The digest cache target puts its own
    // folder back in place of the marker before it loads the text.
    text.replace(QDir(scratch).absolutePath().toUtf8(), "@ROOT@");
    put(QStringLiteral("digestcache"), QStringLiteral("two-entries"), text);
    // A path with a NUL byte in it.
    QByteArray nul = text;
    // The length is given because a plain C string would end at the NUL: 13 bytes of name, the NUL
    // and ".x" make 16.
    nul.replace("Data/zeph.ini", QByteArray("Data/zeph.ini\0.x", 16));
    put(QStringLiteral("digestcache"), QStringLiteral("nul-in-path"), nul);
}

void rollbackRecords(const QString &scratch)
{
    RollbackStore store(scratch);
    QString reason;
    // The record is copied only once the store has accepted the timestamp and so written its file.
    if (store.accept(1767225600, &reason))
        put(QStringLiteral("rollback"), QStringLiteral("accepted"), fileBytes(QDir(scratch).filePath(RollbackStore::fileName())));
    put(QStringLiteral("rollback"), QStringLiteral("spaces"), " 42 \r\n");
}

void settingsFiles(const QString &scratch)
{
    const QString option = QDir(scratch).filePath(QString::fromLatin1(LauncherOptionFile::Path));
    // write() keeps lines it does not own, so a file already there would leave its lines in the
    // seed.
    QFile::remove(option);
    LauncherOptions options;
    options.devModeIndex = 4;
    options.windowMode = 1;
    options.id = QStringLiteral("người chơi");
    if (LauncherOptionFile::write(option, options))
        put(QStringLiteral("launcheroption"), QStringLiteral("written"), fileBytes(option));
    // Owned keys stand among lines that must survive a save, and the last one has no line break
    // after it.
    put(QStringLiteral("launcheroption"), QStringLiteral("client-lines"),
        "Version:12\r\nDevModeIndex:2\r\nSound:1\r\nID:someone\r\nWindowMode:0");
    // A carriage return before and inside a key: read as the key, so written as it too.
    put(QStringLiteral("launcheroption"), QStringLiteral("cr-in-key"), "\rDevModeIndex:3\nWindow\rMode:1\nI\rD:x\n");

    const QString host = QDir(scratch).filePath(QStringLiteral("host.ini"));
    QFile f(host);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The size line stands between others and its key is in lower case, so save() works on an
        // existing file, not an empty one.
        f.write("[HOST]\r\nIP=127.0.0.1\r\nres=1024\r\nPort=9000\r\n");
        // Closed before save() opens the same path, so that it finds the whole text.
        f.close();
        if (ScreenSize::save(host, QLatin1String(ScreenSize::Small)) == ScreenSize::SaveResult::Written)
            put(QStringLiteral("screensize"), QStringLiteral("host.ini"), fileBytes(host));
    }
    // The same key three times, in different case, with spaces around it and with a value that is
    // no number.
    put(QStringLiteral("screensize"), QStringLiteral("two-lines"), "Res=1024\n  RES = 800 \nRes=abc");
}

void transferHeaders()
{
    // Besides plain ranges: an unknown total, no range at all, a first byte after the last, and
    // numbers at the top of qint64, where last equals total and so lies just outside the file.
    const QList<QByteArray> ranges{"bytes 0-99/100", "bytes 100-199/*", "bytes */1000", "bytes 5-4/10",
                                   "bytes 9223372036854775806-9223372036854775807/9223372036854775807",
                                   "BYTES 1-2/3", "bytes  1 - 2 / 3"};
    for (int i = 0; i < ranges.size(); ++i)
        put(QStringLiteral("contentrange"), QStringLiteral("range-%1").arg(i), ranges.at(i));

    const QByteArray text = QByteArray("<html>news of the day</html>\n").repeated(50);
    // The first byte steers the decoder target: its low four bits pick the encoding and its high
    // four the cut. 0x30 means gzip in pieces of 1 + 3 * 97 = 292 bytes; 0x01 below means deflate,
    // one byte at a time.
    put(QStringLiteral("contentdecoder"), QStringLiteral("gzip"), QByteArray(1, char(0x30)) + gzipCompress(text));
    // qCompress() puts the uncompressed length in four bytes ahead of the zlib stream. HTTP's
    // deflate is the zlib stream alone, so they are dropped.
    put(QStringLiteral("contentdecoder"), QStringLiteral("deflate"), QByteArray(1, char(0x01)) + qCompress(text).mid(4));
    put(QStringLiteral("contentdecoder"), QStringLiteral("identity"), QByteArray(1, char(0x02)) + text);
    put(QStringLiteral("contentdecoder"), QStringLiteral("gzip-then-more"), QByteArray(1, char(0x50)) + gzipCompress(text) + "tail");
    // A small body that unfolds into much more.
    put(QStringLiteral("contentdecoder"), QStringLiteral("bomb"), QByteArray(1, char(0x00)) + gzipCompress(QByteArray(4 << 20, '\0')));
}

void mirrorLists()
{
    // Spaces around an address and empty lines are part of this seed.
    put(QStringLiteral("mirrorlist"), QStringLiteral("two"), "https://cdn1.example.net/game\n  http://10.0.0.7:8080/ \n\n");
    // Each line breaks a rule that the target checks on accepted lists: the first by its scheme,
    // the second by its user name.
    put(QStringLiteral("mirrorlist"), QStringLiteral("refused"), "ftp://x\nhttps://user@host/\n");
}

// Answers to a request for bytes 0-9, 100-149, 1000-5095 and 9000 of a 10000-byte file, as
// nginx writes them, and a single 206 of them all.
void multipartAnswers()
{
    // As long as the target's FileLength, which the "/10000" in the headers below has to match.
    const QByteArray file = pseudoRandom(10000, 77);
    const QByteArray boundary = "00000000000000000001";
    QByteArray body;
    // First and last byte, both included, as Content-Range counts them; the target's Asked holds
    // offset and length instead. 1000 to 5095 is 5095 - 1000 + 1 = 4096 bytes, and 9000 to 9000 is
    // one.
    for (const QPair<int, int> &r : QList<QPair<int, int>>{{0, 9}, {100, 149}, {1000, 5095}, {9000, 9000}}) {
        body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes "
            + QByteArray::number(r.first) + '-' + QByteArray::number(r.second) + "/10000\r\n\r\n"
            + file.mid(r.first, r.second - r.first + 1);
    }
    body += "\r\n--" + boundary + "--\r\n";
    // The target takes everything up to the first line feed as the Content-Type, so the body
    // starts with the line break before the first boundary.
    put(QStringLiteral("multipartranges"), QStringLiteral("nginx"),
        "multipart/byteranges; boundary=" + boundary + '\n' + body);
    // Half the body ends inside the 4096-byte range: two ranges arrive whole, the third in part
    // and the last not at all.
    put(QStringLiteral("multipartranges"), QStringLiteral("cut"),
        "multipart/byteranges; boundary=" + boundary + '\n' + body.left(body.size() / 2));
    // Bytes 0 to 9000 are 9001 bytes and take in all four asked ranges, so the reader also meets
    // bytes between them that it must not hand on.
    put(QStringLiteral("multipartranges"), QStringLiteral("single"),
        "single:bytes 0-9000/10000\n" + file.left(9001));
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pellwick-fuzz-seeds <corpus-folder>\n");
        return 2;
    }
    // Has to come before the generators, which write through put().
    out = QFile::decodeName(argv[1]);
    // Shared by the generators that need real files, each under its own file name, and removed
    // with its contents when main() returns.
    QTemporaryDir scratch;
    manifests();
    blockMaps(scratch.path());
    digestCaches(scratch.path());
    rollbackRecords(scratch.path());
    settingsFiles(scratch.path());
    transferHeaders();
    mirrorLists();
    multipartAnswers();
    return 0;
}
