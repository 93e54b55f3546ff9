/*
 * Builds the folders, the nginx server and the launcher of one end-to-end case and takes them down
 * again. setUp has to come first, since the paths are resolved inside the temporary folder it
 * creates. A failed start leaves its object in place, so tearDown can still print what it has to
 * show.
 */
#include "support/e2efixture.h"

#include <QDebug>
#include <QDir>
#include <QTest>

bool E2eFixture::setUp()
{
    work = std::make_unique<QTemporaryDir>();
    return work->isValid() && QDir().mkpath(game()) && QDir().mkpath(published())
        && QDir().mkpath(work->filePath(QStringLiteral("home")));
}

void E2eFixture::tearDown()
{
    // Has to run before the resets below, which destroy the objects the evidence is read from.
    // Only the tail of long output is printed.
    if (QTest::currentTestFailed()) {
        if (launcher)
            qWarning().noquote() << "launcher status:" << launcher->statusLines().join(QStringLiteral(" | "))
                                 << "\nlauncher output:\n" << launcher->output().right(8000);
        if (nginx) {
            QStringList log;
            for (const NginxServer::Request &r : nginx->requests())
                log << QStringLiteral("%1 %2 %3 %4 %5").arg(r.status).arg(r.method, r.path).arg(r.bodyBytes).arg(r.userName);
            qWarning().noquote() << "nginx access log:\n" << log.join(QLatin1Char('\n'))
                                 << "\nnginx error log:\n" << nginx->errorLog().right(4000);
        }
    }
    // Also ends a successor of the launcher, which is no child of the test.
    launcher.reset();
    // The processes end before the work folder goes, because the launcher runs in it and nginx
    // serves from it.
    nginx.reset();
    work.reset();
}

QString E2eFixture::game(const QString &rel) const
{
    return work->filePath(QStringLiteral("game/") + rel);
}

QString E2eFixture::published(const QString &rel) const
{
    return work->filePath(QStringLiteral("published/") + rel);
}

bool E2eFixture::startNginx(NginxServer::Options options)
{
    // options is a copy, so this replaces a root set by the caller without changing the caller's
    // object.
    options.root = published();
    nginx = std::make_unique<NginxServer>(options);
    QString error;
    if (!nginx->start(&error)) {
        qWarning().noquote() << "nginx:" << error;
        return false;
    }
    return true;
}

bool E2eFixture::startLauncher(const QStringList &arguments)
{
    launcher = std::make_unique<LauncherProcess>(launcherExecutable, game(),
                                                 work->filePath(QStringLiteral("home")));
    launcher->setArguments(arguments);
    QString error;
    if (!launcher->start(&error)) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}
