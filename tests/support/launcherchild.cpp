/*
 * Lets a test binary start itself again as a child and read what the child found. run() starts the
 * same executable with "--scenario" and a name, then gathers its exit state and output; in that
 * child, runIfChild() recognises the two arguments and hands over to the scenario. It creates the
 * QApplication itself, so main() must call it before making one.
 */
#include "support/launcherchild.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMap>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace LauncherChild {

bool runIfChild(int argc, char *argv[], const QMap<QString, Scenario> &scenarios, int *exitCode)
{
    if (argc < 3 || qstrcmp(argv[1], "--scenario") != 0)
        return false;
    const QString name = QString::fromLocal8Bit(argv[2]);
    QApplication app(argc, argv);
    if (!scenarios.contains(name)) {
        *exitCode = 99;
        // The request counts as handled all the same; 99 tells the parent that the name is not in
        // the map.
        return true;
    }
    *exitCode = scenarios.value(name)(app);
    return true;
}

Result run(const QString &scenario, const QString &gameFolder, const QString &home, int timeoutMs,
           const QString &display)
{
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.remove(QStringLiteral("XDG_DESKTOP_DIR"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(gameFolder);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scenario"), scenario});
    Result r;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        // Also reached when the child could not be started, since waitForFinished() returns false
        // then too.
        r.crashed = true;
    }
    r.crashed = r.crashed || child.exitStatus() != QProcess::NormalExit;
    r.exitCode = child.exitCode();
    // A Windows child's standard output is in text mode: its lines end in "\r\n".
    r.lines = QString::fromUtf8(child.readAllStandardOutput()).remove(QLatin1Char('\r'))
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QByteArray err = child.readAllStandardError();
    if (!err.isEmpty())
        std::fprintf(stderr, "[child %s] %s\n", qPrintable(scenario), err.constData());
    return r;
}

QString Result::value(const QString &key) const
{
    const QString prefix = key + QLatin1Char('=');
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            return l.mid(prefix.size());
    return QString();
}

void poll(QObject *context, std::function<bool()> f)
{
    auto *timer = new QTimer(context);
    // The timer belongs to context and is destroyed with it, so f is not called once context is
    // gone.
    QObject::connect(timer, &QTimer::timeout, context, [timer, f] {
        if (f())
            timer->stop();
    });
    timer->start(50);
}

void report(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", key.toUtf8().constData(), value.toUtf8().constData());
    // Output to a pipe is buffered in blocks; unflushed lines could be lost when the process ends
    // abruptly.
    std::fflush(stdout);
}

}
