#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Sets up the standard streams: UTF-8 text on a Windows console, so that Vietnamese names show
// as they are, and a binary standard output, so that a manifest sent there keeps its bytes.
void prepareConsole();

// True when standard error goes to a terminal rather than to a file or pipe.
bool stderrIsTerminal();

// Asks for a password on the console (the terminal, not standard input), without echo. False
// when there is no console to ask on.
bool readPassword(const QString &prompt, QByteArray *password);

// Writes text to stream as UTF-8.
inline void writeText(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}
