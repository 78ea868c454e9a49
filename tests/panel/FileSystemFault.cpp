#include "FileSystemFault.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local bool fsyncFails = false;
thread_local bool noUnnamedFiles = false;

} // namespace

FileSystemFault::FileSystemFault(Kind kind) : kind(kind)
{
    (kind == Kind::FsyncFails ? fsyncFails : noUnnamedFiles) = true;
}

FileSystemFault::~FileSystemFault()
{
    (kind == Kind::FsyncFails ? fsyncFails : noUnnamedFiles) = false;
}

// These take the place of the C library's functions in the whole test program (the code under test is linked
// in statically) and go to the kernel directly unless a fault is injected.
extern "C" int fsync(int descriptor)
{
    if (fsyncFails) {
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
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
