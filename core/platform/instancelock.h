#pragma once

#include <QString>
#include <QtGlobal>

// Keeps two launchers from updating one game folder at once. The lock is a file in the game
// folder held open in a way the operating system ends with its holder: an flock() on the open
// file off Windows, a handle that shares nothing (and deletes the file on close) on Windows.
// No process id is ever guessed at, so a crashed or killed launcher never refuses later
// starts, even when a new process has been given its id.
class InstanceLock
{
public:
    enum class Result {
        Locked,        // this object holds the folder
        HeldElsewhere, // another live launcher holds it
        NotWritable,   // the lock cannot be made: a read-only or full folder, or no rights
    };

    // The lock's file in gameFolder: nameFor(key).
    InstanceLock(const QString &gameFolder, const QString &key);
    // Releases the lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Waits up to timeoutMs for another holder to leave: after a self-update the successor
    // starts while its predecessor is still shutting down. A folder that cannot be written is
    // said at once. Writing the holder's process id into the lock also finds a full disk,
    // where an empty file could still be made.
    Result acquire(int timeoutMs);
    bool tryLock(int timeoutMs) { return acquire(timeoutMs) == Result::Locked; }
    // Releases the lock and removes its file; call it before any exit that skips destructors.
    void unlock();
    bool isLocked() const { return handle != NoHandle; }
    QString fileName() const { return path; }

    // The lock's file name for an instance key: namePrefix() + key + nameSuffix(). Any key's
    // lock is one of the launcher's own files (see OwnNames).
    static QString namePrefix() { return QStringLiteral(".pellwick-"); }
    static QString nameSuffix() { return QStringLiteral(".lock"); }
    static QString nameFor(const QString &key) { return namePrefix() + key + nameSuffix(); }

private:
    static constexpr qintptr NoHandle = -1;

    // One attempt, without waiting; set in instancelock_unix.cpp or instancelock_win.cpp.
    Result attempt();
    void release();

    QString path;
    qintptr handle = NoHandle; // file descriptor or HANDLE
};
