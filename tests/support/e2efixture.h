#pragma once

#include "support/launcherprocess.h"
#include "support/nginxserver.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One end-to-end case: a work folder holding the game folder, the player's home and the
// published folder, a private nginx serving the latter and the real launcher running in the
// former. On a failed case, what the launcher showed and what nginx served is printed.
class E2eFixture
{
public:
    // launcherExecutable: the built launcher, copied into the game folder as "Pellwick.exe".
    explicit E2eFixture(const QString &launcherExecutable) : launcherExecutable(launcherExecutable) {}

    // Creates the folders; false when they cannot be made.
    bool setUp();
    // Prints the evidence when the current test failed, then ends the launcher (and any
    // successor of it) and nginx, and removes the folders.
    void tearDown();

    QString game(const QString &rel = QString()) const;
    QString published(const QString &rel = QString()) const;

    // Serves published() (options.root is set here).
    bool startNginx(NginxServer::Options options = NginxServer::Options());
    bool startLauncher(const QStringList &arguments = QStringList());

    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<LauncherProcess> launcher;

private:
    const QString launcherExecutable;
    std::unique_ptr<QTemporaryDir> work;
};
