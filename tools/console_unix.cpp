// POSIX terminals take UTF-8 as it is and make no difference between text and binary output.
// A password is read from /dev/tty with echo turned off, so that a piped standard input (a
// script feeding the tool) is never mistaken for the operator's answer.
#include "console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

void prepareConsole()
{
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

bool readPassword(const QString &prompt, QByteArray *password)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0)
        return false;
    const QByteArray text = prompt.toUtf8();
    (void)!::write(tty, text.constData(), size_t(text.size()));
    termios saved {};
    const bool quiet = ::tcgetattr(tty, &saved) == 0;
    if (quiet) {
        termios noEcho = saved;
        noEcho.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &noEcho);
    }
    password->clear();
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password->append(c);
    if (quiet)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    return true;
}
