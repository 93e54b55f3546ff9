// publish: a game folder becomes a release, in place or in a stage folder of its own, signed
// in the same step when a secret key is given.
#include "commands.h"

#include "console.h"
#include "output.h"

#include "core/release/mirrorlist.h"
#include "core/ownnames.h"
#include "core/platform/boundedread.h"
#include "core/platform/digest.h"
#include "core/publish/compressedcopy.h"
#include "core/publish/launchersettings.h"
#include "core/publish/manifestwriter.h"
#include "core/publish/releasesigning.h"
#include "core/publish/releasestage.h"
#include "core/publish/retiredfiles.h"
#include "core/manifest/manifest.h"
#include "core/release/releasesignature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

QString utcText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

bool loadSecretKey(const QString &path, MinisignSecretKey *key)
{
    QByteArray text;
    QString error;
    if (!readBounded(path, MaxSignatureBytes, &text, &error) || !parseMinisignSecretKey(text, key, &error)) {
        fail(QStringLiteral("--sign \"%1\": %2; nothing was written").arg(path, error));
        return false;
    }
    QByteArray password;
    if (key->encrypted) {
        if (qEnvironmentVariableIsSet("PELLWICK_SIGN_PASSWORD"))
            password = qgetenv("PELLWICK_SIGN_PASSWORD");
        else if (!readPassword(QStringLiteral("Password for %1: ").arg(QDir::toNativeSeparators(path)), &password)) {
            fail(QStringLiteral("--sign \"%1\": the key has a password and there is no console to ask for it; "
                                "set PELLWICK_SIGN_PASSWORD").arg(path));
            return false;
        }
    }
    const bool ok = unlockMinisignSecretKey(key, password, &error);
    password.fill('\0');
    if (!ok) {
        fail(QStringLiteral("--sign \"%1\": %2; nothing was written").arg(path, error));
        return false;
    }
    return true;
}

// The timestamp of the signature beside the previous manifest, so that the new release is
// never older than it (launchers refuse a release older than one they accepted); -1 for none.
qint64 previousTimestamp(const QString &previousManifest)
{
    QByteArray text;
    QString error;
    MinisignSignature sig;
    if (previousManifest.isEmpty()
        || !readBounded(previousManifest + OwnNames::signatureSuffix(), MaxSignatureBytes, &text, &error)
        || !parseMinisignSignature(text, &sig, &error))
        return -1;
    return trustedTimestamp(sig.trustedComment);
}

// Prints what a new launcher in the release was built for and says whether it may go out:
// a launcher for another server, or one that refuses this release's key, or one that no
// longer knows the keys of the one before, would cut its players off for good.
bool launcherMayBePublished(const QString &root, const PublishRequest &request, const MinisignSecretKey &key)
{
    const QString image = QDir(root).filePath(OwnNames::newImage());
    if (!QFileInfo(image).isFile())
        return true;
    LauncherSettings settings;
    QString error;
    QStringList refusals;
    if (!readLauncherSettings(image, &settings, &error)) {
        refusals << QStringLiteral("%1 %2, so what it was built for cannot be checked").arg(OwnNames::newImage(), error);
    } else {
        QString text = QStringLiteral("New launcher %1, built for:\n").arg(OwnNames::newImage());
        for (auto it = settings.values.constBegin(); it != settings.values.constEnd(); ++it) {
            QString value = it.value();
            if (it.key() == QLatin1String("release_keys")) {
                QStringList ids;
                for (const QString &k : settings.releaseKeys())
                    ids << publicKeyIdText(k) + QStringLiteral(" (") + k + QLatin1Char(')');
                value = ids.isEmpty() ? QStringLiteral("none: releases are not checked") : ids.join(QStringLiteral(", "));
            }
            text += QStringLiteral("  %1 = %2\n").arg(it.key(), value);
        }
        writeText(stderr, text);
        const QStringList keys = settings.releaseKeys();
        if (key.isUnlocked() && !keys.contains(QString::fromLatin1(key.publicKeyLine())))
            refusals << QStringLiteral("it does not know the signing key %1: it would refuse this release and every "
                                       "later one signed with it").arg(key.keyIdText());
        if (!key.isUnlocked() && !keys.isEmpty())
            refusals << QStringLiteral("it checks signatures, and this release is not signed (--sign)");
        const QString before = request.previousManifest.isEmpty()
                                   ? QString()
                                   : QFileInfo(request.previousManifest).dir().filePath(OwnNames::newImage());
        LauncherSettings previous;
        if (!before.isEmpty() && QFileInfo(before).isFile() && readLauncherSettings(before, &previous, &error)) {
            if (previous.updateAddress() != settings.updateAddress())
                refusals << QStringLiteral("its update address %1 differs from %2 of the previous launcher")
                                .arg(settings.updateAddress(), previous.updateAddress());
            if (!previous.releaseKeys().isEmpty() && keys.isEmpty())
                refusals << QStringLiteral("the previous launcher checks signatures and this one does not");
            if (key.isUnlocked() && !previous.releaseKeys().isEmpty()
                && !previous.releaseKeys().contains(QString::fromLatin1(key.publicKeyLine())))
                refusals << QStringLiteral("the previous launcher does not know the signing key %1 and would refuse "
                                           "this release, so it never receives this launcher").arg(key.keyIdText());
        }
    }
    if (refusals.isEmpty())
        return true;
    for (const QString &r : refusals)
        fail(QStringLiteral("%1: %2: %3")
                 .arg(request.force ? QStringLiteral("warning") : QStringLiteral("refused"), OwnNames::newImage(), r));
    if (request.force)
        return true;
    fail(QStringLiteral("nothing was written; publish it anyway with --force"));
    return false;
}

bool removeStale(const QString &path)
{
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    fail(QStringLiteral("cannot remove the stale \"%1\"; nothing was written").arg(path));
    return false;
}

}

int runPublish(const PublishRequest &request)
{
    const QString &folder = request.folder;
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
        return ExitError;
    }
    const bool staged = !request.stage.isEmpty();
    const QString root = staged ? request.stage : folder;
    const QString target = staged ? QDir(root).filePath(OwnNames::manifest())
                         : request.output.isEmpty() ? QDir(folder).filePath(OwnNames::manifest()) : request.output;
    const bool toStdout = target == QLatin1String("-");
    if (staged) {
        // A stage inside the game folder would be published as game files by the next run,
        // and a game folder inside the stage would be copied into itself.
        const QString source = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
        const QString target = QFileInfo(request.stage).absoluteFilePath() + QLatin1Char('/');
        const QString existing = QFileInfo(request.stage).exists() ? QFileInfo(request.stage).canonicalFilePath() + QLatin1Char('/') : target;
        if (existing.startsWith(source) || target.startsWith(source) || source.startsWith(existing)) {
            fail(QStringLiteral("the stage \"%1\" must lie outside the game folder \"%2\", and the other way round")
                     .arg(request.stage, folder));
            return ExitError;
        }
        const QString problem = stageFolderProblem(request.stage);
        if (!problem.isEmpty()) {
            fail(problem);
            return ExitError;
        }
    }

    // The list is read by launchers exactly as written here, so it is held to their rules
    // first: a list they would refuse is not published at all.
    QByteArray mirrorList;
    if (!request.mirrorsFile.isEmpty()) {
        QString error;
        QList<QUrl> mirrors;
        if (!readBounded(request.mirrorsFile, MirrorList::MaxListBytes, &mirrorList, &error)
            || !MirrorList::parse(mirrorList, &mirrors, &error)) {
            fail(QStringLiteral("--mirrors \"%1\": %2; nothing was written").arg(request.mirrorsFile, error));
            return ExitError;
        }
        if (mirrors.isEmpty()) {
            fail(QStringLiteral("--mirrors \"%1\" lists no mirror; nothing was written").arg(request.mirrorsFile));
            return ExitError;
        }
    }
    MinisignSecretKey key;
    if (!request.secretKey.isEmpty() && !loadSecretKey(request.secretKey, &key))
        return ExitError;

    // Scanned first in either form: nothing is copied or hashed for a folder that cannot be
    // published, and the names feed the list of retired files.
    const FolderScan scan = scanPublishFolder(folder, staged ? QDir(folder).filePath(OwnNames::manifest()) : target);
    if (!scan.problems.isEmpty()) {
        for (const PublishProblem &p : scan.problems)
            fail(QStringLiteral("refused: ") + p.toString());
        fail(QStringLiteral("nothing was written: %1 problem(s) above; fix them and run again").arg(scan.problems.size()));
        return ExitError;
    }
    if (!launcherMayBePublished(folder, request, key))
        return ExitError;

    PublishOptions options;
    options.blockMapThreshold = request.blockMapThreshold;
    if (!mirrorList.isEmpty())
        options.mirrorListSha256 = QString::fromLatin1(Platform::sha256Of(mirrorList).toHex());
    if (!request.previousManifest.isEmpty()) {
        QList<PublishedFile> names;
        for (const ScannedFile &f : scan.files)
            names.append({f.path, f.size, QString()});
        const RetiredList retired = retiredSince(request.previousManifest, names);
        if (!retired.read) {
            fail(QStringLiteral("--previous \"%1\" is no manifest a launcher would read; nothing was written")
                     .arg(request.previousManifest));
            return ExitError;
        }
        options.retired = retired.files;
    }

    StageResult stage;
    bool stageMade = false;
    auto giveUp = [&](const QList<PublishProblem> &problems) {
        for (const PublishProblem &p : problems)
            fail(QStringLiteral("refused: ") + p.toString());
        // A stage this run made is no release: nothing of it may be deployed.
        if (stageMade)
            QDir(request.stage).removeRecursively();
        fail(QStringLiteral("nothing was written: %1 problem(s) above; fix them and run again").arg(problems.size()));
        return int(ExitError);
    };
    if (staged && !scan.files.isEmpty()) {
        stageMade = !QFileInfo::exists(request.stage);
        if (!QDir().mkpath(request.stage)) {
            fail(QStringLiteral("cannot make the stage folder \"%1\"").arg(request.stage));
            return ExitError;
        }
        stage = stageFiles(folder, scan.files, request.stage, request.hardLink);
        if (!stage.problems.isEmpty())
            return giveUp(stage.problems);
    }

    ProgressLine progress(request.showProgress || stderrIsTerminal(), stderrIsTerminal());
    const PublishResult result = publishFolder(root, toStdout ? QString() : target,
                                               [&](const DigestProgress &p) { progress(p); }, options);
    if (!result.problems.isEmpty())
        return giveUp(result.problems);
    const QList<PublishProblem> changed = changedSinceStaged(root, stage.files);
    if (!changed.isEmpty())
        return giveUp(changed);

    qint64 bytes = 0;
    int maps = 0;
    for (const PublishedFile &f : result.files) {
        bytes += f.size;
        maps += f.blockMap.isEmpty() ? 0 : 1;
        if (f.size > std::numeric_limits<qint32>::max())
            fail(QStringLiteral("note: \"%1\" is 2 GiB or larger; the launcher shows its size as 0 "
                                "in the progress, the file itself arrives whole").arg(f.path));
    }

    QByteArray signature;
    qint64 timestamp = -1, expires = -1;
    if (key.isUnlocked()) {
        timestamp = qMax(QDateTime::currentSecsSinceEpoch(), previousTimestamp(request.previousManifest) + 1);
        expires = request.expiresIn > 0 ? timestamp + request.expiresIn : -1;
        signature = minisignSignature(result.manifest, key, releaseTrustedComment(timestamp, expires, OwnNames::manifest()));
        // Checked as a launcher checks it before anything is written: a signature that does not
        // verify is never published.
        const SignatureCheck check = verifyMinisign(result.manifest, signature, key.publicKeyLine());
        if (signature.isEmpty() || !check.accepted()) {
            fail(QStringLiteral("signing failed: %1; nothing was written").arg(check.reason));
            return giveUp({});
        }
    }

    QString error;
    const QString dir = toStdout ? folder : QFileInfo(target).absolutePath();
    const QString mirrorListPath = QDir(dir).filePath(OwnNames::mirrorList());
    // The old signature goes before a new manifest arrives, so the two are never side by
    // side: a stale one would make every keyed launcher refuse the release. A manifest that
    // comes out byte for byte the same keeps the signature that is still its own.
    QByteArray before;
    const bool unchanged = readBounded(target, MaxManifestBytes, &before, &error) && before == result.manifest;
    if (!toStdout && (signature.size() || !unchanged) && !removeStale(target + OwnNames::signatureSuffix()))
        return ExitError;
    // The list goes first: a manifest never names a list that is not there.
    if (!mirrorList.isEmpty() && !writeFileAtomically(mirrorListPath, mirrorList))
        return ExitError;
    if (!writeFileAtomically(target, result.manifest))
        return ExitError;
    if (!toStdout && !writeCompressedCopy(target, result.manifest, &error)) {
        // nginx's gzip_static would serve an old copy in the manifest's place.
        QFile::remove(target + QStringLiteral(".gz"));
        fail(QStringLiteral("cannot write \"%1.gz\": %2; removed it").arg(target, error));
        return ExitError;
    }
    if (!signature.isEmpty() && !writeFileAtomically(target + OwnNames::signatureSuffix(), signature))
        return ExitError;

    if (!mirrorList.isEmpty())
        writeText(stderr, QStringLiteral("Wrote the mirror list %1; upload it beside the manifest.\n")
                              .arg(QDir::toNativeSeparators(mirrorListPath)));
    if (staged)
        writeText(stderr, QStringLiteral("Staged %1 files in %2 (%3 hard-linked).\n")
                              .arg(stage.files.size())
                              .arg(QDir::toNativeSeparators(request.stage))
                              .arg(std::count_if(stage.files.begin(), stage.files.end(),
                                                 [](const StagedFile &f) { return f.linked; })));
    if (!options.retired.isEmpty())
        writeText(stderr, QStringLiteral("Retired %1 files of earlier releases: launchers delete a player's copy "
                                         "that is still the listed one.\n").arg(options.retired.size()));
    if (!signature.isEmpty())
        writeText(stderr, QStringLiteral("Signed with key %1: timestamp %2 (%3)%4.\n")
                              .arg(key.keyIdText()).arg(timestamp).arg(utcText(timestamp))
                              .arg(expires >= 0 ? QStringLiteral(", expires %1 (%2)").arg(expires).arg(utcText(expires))
                                                : QString()));
    writeText(stderr, QStringLiteral("Wrote %1: %2 files, %3 MB%4.\n")
                          .arg(toStdout ? QStringLiteral("the manifest") : QDir::toNativeSeparators(target),
                               QString::number(result.files.size()), megabytes(bytes),
                               maps ? QStringLiteral(", %1 block maps").arg(maps) : QString()));
    return ExitOk;
}
