// InstanceLock: the lock file whose holder is the primary instance of the program.
#pragma once

#include <QString>

class InstanceLock
{
public:
    enum class Result
    {
        Acquired,
        HeldByAnother,
        // Something else stands in the way (no room, no rights, not a regular file...): see errorString().
        Failed,
    };

    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Never waits: whatever stands at the path is opened without blocking, and only a regular file is locked.
    // The lock goes with the process, so a file left by an ended instance is simply taken over.
    Result tryLock();
    QString errorString() const;

private:
    Result fail(const QString& reason);
    void release();

    const QString path;
    int fd = -1;
    QString error;
};
