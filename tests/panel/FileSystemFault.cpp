#include "FileSystemFault.h"

#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local std::bitset<3> injected;

bool isInjected(FileSystemFault::Kind kind)
{
    return injected.test(static_cast<size_t>(kind));
}

} // namespace

FileSystemFault::FileSystemFault(Kind kind) : kind(kind)
{
    injected.set(static_cast<size_t>(kind));
}

FileSystemFault::~FileSystemFault()
{
    injected.reset(static_cast<size_t>(kind));
}

// These take the place of the C library's functions in the whole test program (the code under test is linked
// in statically) and go to the kernel directly unless a fault is injected.
extern "C" int fsync(int descriptor)
{
    if (isInjected(FileSystemFault::Kind::FsyncFails)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    if (isInjected(FileSystemFault::Kind::NoUnnamedFiles) && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int fchown(int descriptor, uid_t owner, gid_t group)
{
    if (isInjected(FileSystemFault::Kind::ChownRefused)) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchown, descriptor, owner, group));
}
