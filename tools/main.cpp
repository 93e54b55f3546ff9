// pellwick-manifest: publishes a game folder for the launcher and checks game folders
// against a manifest. The work itself lives in the core library (core/publish), where the
// tests reach it; this file only reads the command line.
#include "commands.h"
#include "console.h"

#include "core/buildconfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Turns the argument list into a single call of runPublish or runCheck and hands its result back
// as the process's exit code. main lets the parser split the arguments, answers --help and
// --version first, then picks the branch by the first positional argument and refuses options that
// belong to the other command. Every refusal passes through usageError, so nothing is read from or
// written to a game folder before the command line has been accepted. The raw string below is the
// text of --help; its 4 MiB default and its exit codes repeat values set in code, so change them
// together.
const char Description[] = R"(Publishes a game folder for the Pellwick launcher, or checks a game folder
against a manifest.

pellwick-manifest publish <game-folder> [-o <file>] [--blockmap-min <size>] [--mirrors <list>]
  Hashes every file below <game-folder> (on two threads) and writes the manifest
  "version.xml" in the form the launcher reads, with each file's md5, size and
  sha256. Without -o it is written to <game-folder>/version.xml, so that the
  folder is then exactly what goes into the update server's /zeph2/ folder;
  "-o -" writes it to standard output. The manifest file itself, and its
  signature "version.xml.minisig" beside it, are never listed.
  For a launcher built with a release key, sign the manifest after publishing
  and before uploading: minisign -Sm <game-folder>/version.xml, then upload
  "version.xml.minisig" together with the manifest.
  Beside every file of at least 4 MiB (--blockmap-min: bytes, or with K, M or
  G; "off" for none) it writes a block map "<file>.pellwick-blockmap" and names
  it with its sha256 in the manifest: a launcher that holds an older copy of
  the file then fetches only the blocks that changed, with Range requests to
  the same server. Upload the maps with the files. Earlier maps are rewritten,
  and "*.pellwick-blockmap" files are never published as game files.
  With --mirrors, the file <list> (one base address http[s]://host[:port][/path]
  per line, at most 16, no user, query or fragment) is written as
  ".pellwick-mirrors" beside the manifest, which names it with its sha256.
  Launchers built with a release key then also fetch game files from those
  mirrors once the signed manifest is accepted; upload the list with the
  manifest. A list launchers would refuse is not published.
  Nothing is written when a name would not reach a player on Windows unchanged:
  - names Windows refuses or turns into others: CON, PRN, AUX, NUL, COM0-9,
    LPT0-9 (with any extension), a trailing "." or space, the characters
    < > : " | ? * \ and control characters, names that are not valid UTF-8;
  - names in one folder that differ only in letter case (File.txt, file.txt);
  - at the top: a game file "version.xml" or "version.xml.minisig" (the
    launcher downloads its manifest and its signature there), "Pellwick.exe"
    and "Pellwick_old.exe" (the launcher's own images);
  - at any depth, as a file or a folder: the launcher's own names, which it
    never downloads: its lock ".pellwick-<key>.lock" (left by a launcher run in
    the folder), "*.pellwick-part", "*.pellwick-unverified", ".pellwick-digests"
    and ".pellwick-release";
  - links that lead out of the folder, to a folder, or nowhere. A link to a file
    inside the folder is published as a copy of that file.
  A new launcher is published as "Pellwick_new.exe" at the top of the folder.
  Empty folders are not listed: the launcher creates folders only for files.
  A folder without any file is not published: every launcher refuses a
  manifest that lists no file.
  Sizes of 2 GiB and more are written as they are; the launcher counts such a
  size as 0 in its progress display, the file itself arrives whole.

pellwick-manifest check <game-folder> [<manifest>] [--key <key>]
  Compares <game-folder> with a manifest (default <game-folder>/version.xml) as
  the launcher on Windows would, and prints one line per difference:
    missing     listed, not in the folder: the launcher downloads it
    differs     content differs from the listed md5 (or sha256, when listed)
    blockmap    the file matches, but the block map beside it is not the one
                the manifest names or does not describe it: launchers then
                fetch the whole file (a folder without maps, as a player's, is
                not checked for them)
    signature   with --key: launchers built with that key refuse the release
    unreadable  present but cannot be read, or a folder: the launcher leaves it
                as it is (an empty folder gives way to the file)
    skipped     the launcher ignores this entry (the note says why)
    extra       in the folder but not listed: the launcher leaves it alone
  With --key (the base64 line of a minisign public key, or its .pub file) it
  also verifies the signature <manifest>.minisig as such a launcher would and
  prints the timestamp it was signed with.

Progress goes to standard error when it is a terminal, or always with --progress.
Exit codes: 0 published, or the folder matches (and the signature is good);
1 the folder differs or the signature would be refused (check); 2 refused or
failed (publish then wrote no manifest).)";

// Returns the exit code as well as printing, so that a caller can refuse and leave main in one
// statement. The message comes without program name, full stop or line break, since these are
// added here or not wanted.
int usageError(const QString &message)
{
    // Standard error keeps the complaint out of a standard output that a script may be capturing
    // as the manifest ("-o -").
    writeText(stderr, QStringLiteral("pellwick-manifest: ") + message
                          + QStringLiteral("\nRun \"pellwick-manifest --help\" for how to use it.\n"));
    // 2 and not 1: a script running check must be able to tell a mistyped command from a folder
    // that differs.
    return ExitError;
}

}

// The order matters: the application object and its name and version come first, then the streams,
// then the parser, because the parser's help and version texts draw on all of these.
int main(int argc, char *argv[])
{
    // Must exist before QCoreApplication::arguments() is called below, which takes its list from
    // this object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellwick-manifest"));
    // showVersion() prints this together with the application name; without it --version would
    // have no number to show.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::Version));
    // Comes before the first possible output, so that error messages quoting a Vietnamese argument
    // are already shown as UTF-8.
    prepareConsole();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The last argument, the value's name, is what makes the parser expect a value after the
    // option; progress below has none and is a plain switch. A missing value makes parse() fail.
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("publish: write the manifest to <file> (\"-\": standard output)."),
                                    QStringLiteral("file"));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("Show progress on standard error even when it is not a terminal."));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("check: also verify <manifest>.minisig with this minisign public key "
                                                "(its base64 line, or its .pub file)."),
                                 QStringLiteral("key"));
    // The default is only described here, not registered with the parser: value() is empty when
    // the option is absent, and the number itself is set in the publish branch.
    const QCommandLineOption blockMapMin(QStringLiteral("blockmap-min"),
                                         QStringLiteral("publish: write a block map beside every file of at least "
                                                        "<size> (bytes, or with K, M, G; \"off\" for none; default 4M)."),
                                         QStringLiteral("size"));
    const QCommandLineOption mirrors(QStringLiteral("mirrors"),
                                     QStringLiteral("publish: publish this mirror list beside the manifest."),
                                     QStringLiteral("list"));
    // Options have to be registered before parse(), which rejects unknown ones. The order of these
    // calls is also the order in the help text.
    parser.addOption(mirrors);
    parser.addOption(output);
    parser.addOption(blockMapMin);
    parser.addOption(progress);
    parser.addOption(key);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("publish or check"));
    parser.addPositionalArgument(QStringLiteral("game-folder"), QStringLiteral("the game folder"));
    parser.addPositionalArgument(QStringLiteral("manifest"), QStringLiteral("check: the manifest to compare with"),
                                 QStringLiteral("[manifest]"));

    // parse() rather than process(): process() ends with exit code 1 on a usage error, which
    // the check command uses for "differs".
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // showHelp() and showVersion() end the process, so nothing below runs after them. Both are
    // tested before the positional arguments, so "--help" alone is not refused for lacking a
    // command.
    if (parser.isSet(help))
        parser.showHelp(ExitOk);
    if (parser.isSet(version))
        parser.showVersion();

    const QStringList args = parser.positionalArguments();
    // value(0) gives an empty string when the list is empty, where at(0) would be out of range;
    // the last return relies on that.
    const QString command = args.value(0);
    if (command == QLatin1String("publish")) {
        // The count includes the command itself: "publish game" gives 2, and a second folder gives
        // 3 and is refused.
        if (args.size() != 2)
            return usageError(QStringLiteral("publish takes one game folder"));
        if (parser.isSet(key))
            return usageError(QStringLiteral("--key belongs to check; sign with minisign -Sm"));
        // Stays 4194304 bytes unless the option is given, as && skips parseThreshold otherwise.
        // "8M" makes it 8388608 and "off" makes it -1, which turns block maps off.
        qint64 threshold = 4 * 1024 * 1024;
        if (parser.isSet(blockMapMin) && !parseThreshold(parser.value(blockMapMin), &threshold))
            return usageError(QStringLiteral("--blockmap-min takes a size such as 4M, or \"off\""));
        // Options that were not given arrive as empty strings, which runPublish takes as
        // <folder>/version.xml for the output and as no mirror list.
        return runPublish(args.at(1), parser.value(output), parser.isSet(progress), threshold,
                          parser.value(mirrors));
    }
    if (command == QLatin1String("check")) {
        // Two arguments are command and folder, three add the manifest. The folder at index 1 is
        // therefore present when runCheck is called.
        if (args.size() < 2 || args.size() > 3)
            return usageError(QStringLiteral("check takes a game folder and, optionally, a manifest"));
        // Publish options are refused rather than ignored, so that nobody believes check wrote a
        // file or used a mirror list.
        if (parser.isSet(output))
            return usageError(QStringLiteral("-o belongs to publish"));
        if (parser.isSet(blockMapMin))
            return usageError(QStringLiteral("--blockmap-min belongs to publish"));
        if (parser.isSet(mirrors))
            return usageError(QStringLiteral("--mirrors belongs to publish"));
        // An empty key means "no signature check" to runCheck. Without this test, --key "" (say,
        // from an unset shell variable) would skip the verification that was asked for and could
        // still end with 0.
        if (parser.isSet(key) && parser.value(key).isEmpty())
            return usageError(QStringLiteral("--key needs a public key"));
        // With only two arguments value(2) is empty, which selects <folder>/version.xml.
        return runCheck(args.at(1), args.value(2), parser.value(key), parser.isSet(progress));
    }
    // Reached when the first argument is neither command; the comparison is case-sensitive, so
    // "Publish" ends here too. Options alone, such as "--progress", leave the command empty and
    // get the first message.
    return usageError(command.isEmpty() ? QStringLiteral("no command given")
                                        : QStringLiteral("unknown command \"%1\"").arg(command));
}
