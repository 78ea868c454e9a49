#include "InstanceLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString& path) : path(path) {}

InstanceLock::~InstanceLock()
{
    // The file stays: removing it could take it from under a process that has just opened it to lock it.
    release();
}

InstanceLock::Result InstanceLock::tryLock()
{
    if (fd >= 0)
        return Result::Acquired;
    // No link is followed, and a FIFO or a device opened here does not wait for a peer.
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(qt_error_string(errno));
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return fail(qt_error_string(errno));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("not a regular file"));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        error.clear();
        return Result::Acquired;
    }
    if (errno != EWOULDBLOCK)
        return fail(qt_error_string(errno));
    release();
    return Result::HeldByAnother;
}

QString InstanceLock::errorString() const
{
    return error;
}

InstanceLock::Result InstanceLock::fail(const QString& reason)
{
    error = reason;
    release();
    return Result::Failed;
}

void InstanceLock::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
