// bench-update <port>
// Run in a game folder, under an X server. Runs the launcher's main window against the update
// server at 127.0.0.1:<port> and waits until its status line says the update is complete: the
// manifest, every check pass and every transfer, as a player would wait for them. Prints the
// time from the window's creation to that moment.
#include "gui/app/updater.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-update <port>  (run in the game folder)\n");
        return 2;
    }
    const QString done = QStringLiteral("Cập nhật thành công");
    QElapsedTimer clock;
    clock.start();
    Updater window(QStringLiteral("127.0.0.1"), args.at(1).toInt());
    auto *status = window.findChild<QLabel *>(QStringLiteral("userInformation"));
    int exitCode = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (status->text().contains(done)) {
            std::printf("seconds=%.3f\n", clock.nsecsElapsed() / 1e9);
            exitCode = 0;
            app.quit();
        } else if (clock.elapsed() > 600000 || status->text().contains(QStringLiteral("Không"))) {
            std::fprintf(stderr, "bench-update: %s\n", qPrintable(status->text()));
            app.quit();
        }
    });
    poll.start(5);
    app.exec();
    return exitCode;
}
