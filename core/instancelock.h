#pragma once

#include <QString>
#include <memory>

class QLockFile;

// Keeps two launchers from updating one game folder at once. The lock is a file in the game
// folder that the operating system releases when its holder dies, so a crashed or killed
// launcher (or one that ended through endProcessNow) never refuses later starts.
class InstanceLock
{
public:
    InstanceLock(const QString &gameFolder, const QString &key);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Waits up to timeoutMs for the holder to leave: after a self-update the successor starts
    // while its predecessor is still shutting down.
    bool tryLock(int timeoutMs);
    void unlock();
    bool isLocked() const;
    QString fileName() const;

private:
    QString path;
    std::unique_ptr<QLockFile> lock;
};
