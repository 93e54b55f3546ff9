// pellwick-manifest: publishes a game folder for the launcher and checks game folders
// against a manifest. The work itself lives in the core library (core/publish), where the
// tests reach it; this file only reads the command line.
#include "commands.h"
#include "console.h"

#include "core/buildconfig.h"
#include "core/publish/releasesigning.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// The raw string ends at the first closing parenthesis directly followed by a double quote, so the
// text must never hold that pair. Backslashes stay as typed: the \t in the trusted comment is
// shown as two characters, not as a tab. Figures such as 4 MiB, 16 mirrors and the exit codes are
// plain text tied to no constant, so a change of behaviour has to be carried over here by hand.
const char Description[] = R"(Publishes a game folder for the Pellwick launcher, uploads a release, and checks a
game folder or an update server against its manifest.

pellwick-manifest publish <game-folder> --out <stage> [--sign <secret-key>]
        [--expires <duration>] [--previous <old-manifest>] [--mirrors <list>]
        [--blockmap-min <size>] [--link] [--force]
  The release road: copies every file below <game-folder> into <stage>, a new
  or empty folder (--link: hard links instead of copies, where the file system
  allows; nothing may then write to <game-folder> until deploy is done),
  hashes the copies there (on two threads) and writes beside them the manifest
  "version.xml" (each file's md5, size and sha256), "version.xml.gz", the block
  maps, the mirror list and the signature. <stage> is then exactly what goes
  into the update server's /zeph2/ folder (see deploy). A file that changes
  while it is copied stops publish, and the stage is removed again.
  --sign signs the manifest with a minisign secret key (minisign -G) as
  "version.xml.minisig", trusted comment "timestamp:<now>[\texpires:<time>]
  \tfile:version.xml"; a key with a password asks for it on the console, or
  reads PELLWICK_SIGN_PASSWORD. Without --sign no signature is left beside the
  manifest.
  --expires (e.g. 30d, 12h, 90m; needs --sign): launchers built with a release
  key refuse the release once that much time has passed since signing, and
  play with the files they have; publish a new one before then.
  --previous: the manifest of the release before (its stage's version.xml):
  the files it listed that this release no longer has are listed as retired
  (with their md5), and launchers delete a player's copy that still has that
  md5. Retired files of earlier releases stay listed. The signature's
  timestamp is kept newer than that manifest's signature.
  A new launcher "Pellwick_new.exe" in <game-folder> has its compiled-in
  settings printed; publish refuses it (unless --force) when it does not know
  the signing key, or when its update address or keys break with the launcher
  of the previous release (Pellwick_new.exe beside <old-manifest>).

pellwick-manifest publish <game-folder> [-o <file>] [same options but --out, --link]
  Writes the manifest into <game-folder> itself (or to <file>; "-o -": standard
  output), beside the files; an old signature there is removed first.

  Beside every file of at least 4 MiB (--blockmap-min: bytes, or with K, M or
  G; "off" for none) a block map "<file>.pellwick-blockmap" is written and
  named with its sha256 in the manifest: a launcher that holds an older copy of
  the file then fetches only the blocks that changed, with Range requests to
  the same server. Earlier maps are rewritten, and "*.pellwick-blockmap" files
  are never published as game files.
  With --mirrors, the file <list> (one base address http[s]://host[:port][/path]
  per line, at most 16, no user, query or fragment) is written as
  ".pellwick-mirrors" beside the manifest, which names it with its sha256.
  Launchers built with a release key then also fetch game files from those
  mirrors once the signed manifest is accepted. A list launchers would refuse
  is not published.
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

pellwick-manifest deploy <stage> <dest> [--delete]
  Uploads a stage to the update server's /zeph2/ folder <dest>: a local folder
  (files copied beside their place and renamed into it), or host:path through
  rsync (PELLWICK_RSYNC names another rsync). Game files and block maps go
  first, then the mirror list, then the manifest, "version.xml.gz" and the
  signature, so launchers never meet a manifest whose files are not there yet.
  A signature or .gz the release does not have is removed at <dest>. With
  --delete, files of <dest> the release does not have are removed last.

pellwick-manifest check <game-folder> [<manifest>] [--key <key>]
  Compares <game-folder> with a manifest (default <game-folder>/version.xml) as
  the launcher on Windows would, and prints one line per difference:
    missing     listed, not in the folder: the launcher downloads it
    differs     content differs from the listed md5 (or sha256, when listed);
                or version.xml.gz is not the manifest compressed
    blockmap    the file matches, but the block map beside it is not the one
                the manifest names or does not describe it: launchers then
                fetch the whole file (a folder without maps, as a player's, is
                not checked for them)
    signature   with --key: launchers built with that key refuse the release
                (also once it has expired)
    unreadable  present but cannot be read, or a folder: the launcher leaves it
                as it is (an empty folder gives way to the file)
    skipped     the launcher ignores this entry (the note says why)
    extra       in the folder but not listed: the launcher leaves it alone
  With --key (the base64 line of a minisign public key, or its .pub file) it
  also verifies the signature <manifest>.minisig as such a launcher would and
  prints the timestamp it was signed with.

pellwick-manifest check <http[s]://server[:port]> [--ca <pem>] [--key <key>]
        [--mirrors] [--full]
  Checks the update server as a launcher sees it: the manifest under /zeph2/,
  its compressed forms, with --key its signature and expiry, the mirror list it
  names, and every listed file and block map (the size the server's head gives;
  with --full the whole file and its digests). --ca trusts only the CAs of a
  PEM file, as a launcher built with PELLWICK_UPDATE_CA does. --mirrors checks
  every listed file at every published mirror too (through the system's CAs,
  as launchers trust mirrors), and names a lagging or wrong mirror file by file.

Progress goes to standard error when it is a terminal, or always with --progress.
Exit codes: 0 published or deployed, or everything matches (and the signature
is good); 1 something differs or the signature would be refused (check); 2
refused or failed (publish then wrote no manifest).)";

// Returns ExitError so that main can report and leave in one statement. The text goes to standard
// error because publish -o - uses standard output for the manifest. The message comes without
// program name or line end; both are added here.
int usageError(const QString &message)
{
    writeText(stderr, QStringLiteral("pellwick-manifest: ") + message
                          + QStringLiteral("\nRun \"pellwick-manifest --help\" for how to use it.\n"));
    return ExitError;
}

}

// Declares the options, parses, answers --help and --version, then branches on the first
// positional argument. Each branch refuses foreign options and wrong counts before it calls its
// run function, so a usage error is reported before any work starts. The run function's result
// becomes the exit code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellwick-manifest"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::Version));
    prepareConsole();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The long name stands last, and onlyFor prints the last name: a misplaced -o is reported as
    // --output.
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("publish: write the manifest to <file> (\"-\": standard output)."),
                                    QStringLiteral("file"));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("Show progress on standard error even when it is not a terminal."));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("check: also verify <manifest>.minisig with this minisign public key "
                                                "(its base64 line, or its .pub file)."),
                                 QStringLiteral("key"));
    // The default of 4M is only stated here: main hands over a threshold just when the option is
    // given, and otherwise leaves the one PublishRequest starts with. If that changes, this text
    // and Description have to follow.
    const QCommandLineOption blockMapMin(QStringLiteral("blockmap-min"),
                                         QStringLiteral("publish: write a block map beside every file of at least "
                                                        "<size> (bytes, or with K, M, G; \"off\" for none; default 4M)."),
                                         QStringLiteral("size"));
    // Declared with a value, so the parser takes the next argument as the list. In check --mirrors
    // <url> that would swallow the address, which is why the switch of check is parsed under
    // another name.
    const QCommandLineOption mirrors(QStringLiteral("mirrors"),
                                     QStringLiteral("publish: publish this mirror list beside the manifest."),
                                     QStringLiteral("list"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("publish: write the release into this new or empty folder."),
                                 QStringLiteral("stage"));
    const QCommandLineOption sign(QStringLiteral("sign"),
                                  QStringLiteral("publish: sign the manifest with this minisign secret key."),
                                  QStringLiteral("secret-key"));
    const QCommandLineOption expires(QStringLiteral("expires"),
                                     QStringLiteral("publish: launchers refuse the release this long after signing "
                                                    "(30d, 12h, 90m)."),
                                     QStringLiteral("duration"));
    const QCommandLineOption previous(QStringLiteral("previous"),
                                      QStringLiteral("publish: the previous release's manifest; its files this one "
                                                     "drops are retired."),
                                      QStringLiteral("manifest"));
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("publish --out: hard-link the game files instead of copying them."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("publish: publish a new launcher built for another server or key."));
    const QCommandLineOption deleteOthers(QStringLiteral("delete"),
                                          QStringLiteral("deploy: remove files the release does not have, last."));
    const QCommandLineOption ca(QStringLiteral("ca"), QStringLiteral("check <url>: trust only the CAs of this PEM file."),
                                QStringLiteral("pem"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("check <url>: fetch every file whole and compare its digests."));
    // check <url> --mirrors is a switch, publish --mirrors takes a list: the switch is read under
    // a name of its own (see below).
    QCommandLineOption checkMirrors(QStringLiteral("check-mirrors"), QStringLiteral("check <url>: also check every mirror."));
    // Hidden from the help but still accepted when typed, so check <url> --check-mirrors does the
    // same as --mirrors there.
    checkMirrors.setFlags(QCommandLineOption::HiddenFromHelp);
    // The help lists options in the order they are added. An option that is declared above but not
    // added here or below is rejected by parse() as unknown.
    parser.addOptions({out, sign, expires, previous, link, force, deleteOthers, ca, full, checkMirrors});
    parser.addOption(mirrors);
    parser.addOption(output);
    parser.addOption(blockMapMin);
    parser.addOption(progress);
    parser.addOption(key);
    // The positional arguments are described for the help alone. The parser accepts any number of
    // them, so each command counts its own below.
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("publish, deploy or check"));
    parser.addPositionalArgument(QStringLiteral("game-folder"), QStringLiteral("the game folder, stage or server address"));
    parser.addPositionalArgument(QStringLiteral("manifest"), QStringLiteral("check: the manifest to compare with; deploy: the destination"),
                                 QStringLiteral("[manifest|dest]"));

    // parse() rather than process(): process() ends with exit code 1 on a usage error, which
    // the check command uses for "differs".
    QStringList arguments = QCoreApplication::arguments();
    // Only an argument that is exactly --mirrors is renamed; --mirrors=list.txt stays the option
    // with a value, which both forms of check refuse. The command is looked for directly after the
    // program name, so the switch is read this way only when check comes first.
    if (arguments.value(1) == QLatin1String("check"))
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^--mirrors$")), QStringLiteral("--check-mirrors"));
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // showHelp() and showVersion() end the process and do not return. They come before the command
    // is looked at, so --help works without one, though an unknown option is reported first.
    if (parser.isSet(help))
        parser.showHelp(ExitOk);
    if (parser.isSet(version))
        parser.showVersion();

    // The command itself is the first entry, so publish <game-folder> gives 2 entries and deploy
    // <stage> <dest> gives 3. value(0) is an empty string when nothing was given, which the last
    // return reports as a missing command.
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    // Gives the message for the first option in the list that was set, or an empty string when
    // none was, so callers test isEmpty(). Without this a misplaced option would be dropped
    // silently: publish --full would run as a plain publish.
    auto onlyFor = [&](const QList<const QCommandLineOption *> &options, const QString &owner) -> QString {
        for (const QCommandLineOption *o : options) {
            if (parser.isSet(*o))
                return QStringLiteral("--%1 belongs to %2").arg(o->names().constLast(), owner);
        }
        return QString();
    };
    // Options that neither deploy nor check takes; a new publish option has to be added here, or
    // those two accept it without a word. --mirrors is left out because check uses that word too,
    // and deploy adds it itself. --progress is in no list, so all three commands accept it. The
    // pointers refer to locals of main, which outlive the list.
    const QList<const QCommandLineOption *> publishOnly{&out, &sign, &expires, &previous, &link, &force, &output, &blockMapMin};
    if (command == QLatin1String("publish")) {
        if (args.size() != 2)
            return usageError(QStringLiteral("publish takes one game folder"));
        const QString misplaced = onlyFor({&key, &ca, &full, &checkMirrors, &deleteOthers}, QStringLiteral("check or deploy"));
        if (!misplaced.isEmpty())
            return usageError(misplaced);
        // Options that were not given arrive as empty strings or false, while expiresIn and
        // blockMapThreshold keep their initial values unless a parser below fills them. Nothing
        // acts on the request before runPublish, so the combinations can be checked after it is
        // filled.
        PublishRequest request;
        request.folder = args.at(1);
        request.output = parser.value(output);
        request.stage = parser.value(out);
        request.hardLink = parser.isSet(link);
        request.showProgress = parser.isSet(progress);
        request.mirrorsFile = parser.value(mirrors);
        request.secretKey = parser.value(sign);
        request.previousManifest = parser.value(previous);
        request.force = parser.isSet(force);
        // An empty --out value gives the same string as no --out at all, so it has to be caught
        // while isSet() can still tell them apart. With -o as well, the manifest would have two
        // destinations.
        if (parser.isSet(out) && (request.stage.isEmpty() || parser.isSet(output)))
            return usageError(QStringLiteral("--out takes a folder, and leaves no room for -o"));
        if (parser.isSet(link) && !parser.isSet(out))
            return usageError(QStringLiteral("--link belongs to publish --out"));
        // Only the exact value "-" means standard output, and then there is no manifest file for a
        // signature to stand beside.
        if (parser.isSet(sign) && request.output == QLatin1String("-"))
            return usageError(QStringLiteral("--sign writes a signature beside the manifest; give a file or --out"));
        // The missing --sign is reported before the duration is read, so a bad duration without a
        // key gets the message about the key.
        if (parser.isSet(expires)) {
            if (!parser.isSet(sign))
                return usageError(QStringLiteral("--expires needs --sign: only a signed expiry is kept by launchers"));
            if (!parseDuration(parser.value(expires), &request.expiresIn))
                return usageError(QStringLiteral("--expires takes a duration such as 30d, 12h or 90m"));
        }
        if (parser.isSet(blockMapMin) && !parseThreshold(parser.value(blockMapMin), &request.blockMapThreshold))
            return usageError(QStringLiteral("--blockmap-min takes a size such as 4M, or \"off\""));
        return runPublish(request);
    }
    if (command == QLatin1String("deploy")) {
        if (args.size() != 3)
            return usageError(QStringLiteral("deploy takes a stage and a destination"));
        // Together with publishOnly this refuses --mirrors both as an option with a list and as
        // the renamed switch, leaving deploy with --delete and --progress.
        const QString misplaced = onlyFor(publishOnly + QList<const QCommandLineOption *>{&key, &ca, &full, &mirrors, &checkMirrors},
                                          QStringLiteral("publish or check"));
        if (!misplaced.isEmpty())
            return usageError(misplaced);
        return runDeploy(args.at(1), args.at(2), parser.isSet(deleteOthers));
    }
    if (command == QLatin1String("check")) {
        // Refuses only what neither form of check uses. Options that fit just the server form,
        // such as --ca and --full, wait until the target shows which form it is.
        const QString misplaced = onlyFor(publishOnly + QList<const QCommandLineOption *>{&deleteOthers},
                                          QStringLiteral("publish or deploy"));
        if (!misplaced.isEmpty())
            return usageError(misplaced);
        // Once read into a string, an empty --key looks the same as none. Refusing it here keeps a
        // requested signature check from being passed on as if nobody had asked for it.
        if (parser.isSet(key) && parser.value(key).isEmpty())
            return usageError(QStringLiteral("--key needs a public key"));
        const QString target = args.value(1);
        if (target.startsWith(QLatin1String("http://")) || target.startsWith(QLatin1String("https://"))) {
            if (args.size() != 2)
                return usageError(QStringLiteral("check <url> takes the server's address alone"));
            // Still set only when the renaming above did not apply: for --mirrors=<list>, or when
            // check was not the first argument. In check <url> --mirrors list.txt the list becomes
            // a third positional argument instead, and the count above refuses it.
            if (parser.isSet(mirrors))
                return usageError(QStringLiteral("check <url> --mirrors takes no value"));
            RemoteCheckRequest request;
            request.url = target;
            request.caFile = parser.value(ca);
            request.key = parser.value(key);
            request.mirrors = parser.isSet(checkMirrors);
            request.full = parser.isSet(full);
            return runRemoteCheck(request);
        }
        if (args.size() < 2 || args.size() > 3)
            return usageError(QStringLiteral("check takes a game folder and, optionally, a manifest"));
        // A folder has no server to ask, so these are refused rather than ignored; otherwise check
        // <game-folder> --full would suggest a deeper comparison than was made.
        const QString remoteOnly = onlyFor({&ca, &full, &mirrors, &checkMirrors}, QStringLiteral("check <url>"));
        if (!remoteOnly.isEmpty())
            return usageError(remoteOnly);
        // A manifest that was not named goes on as an empty string, and so does a missing key;
        // main does not fill in the default version.xml itself.
        return runCheck(args.at(1), args.value(2), parser.value(key), parser.isSet(progress));
    }
    // Every branch above returns on all its paths, so this is reached only when no command
    // matched. The comparison is exact: Publish with a capital is an unknown command.
    return usageError(command.isEmpty() ? QStringLiteral("no command given")
                                        : QStringLiteral("unknown command \"%1\"").arg(command));
}
