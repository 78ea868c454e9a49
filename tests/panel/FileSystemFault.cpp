/*
 * Replaces the C library's fsync, open, fchown, access-list attribute calls, rename, unlink, lstat
 * and statx with versions that call the kernel through syscall(). Each checks a thread-local table
 * of errno values that FileSystemFault guards fill and empty. CreatedFileModes points a
 * thread-local pointer at its vector so that open() records the mode of every file it creates.
 * Being thread-local, faults and recording affect only the thread that holds the guard.
 */
#include "FileSystemFault.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr auto kinds = static_cast<size_t>(FileSystemFault::Kind::Count);

// The error of each injected fault; 0 where none is.
thread_local std::array<int, kinds> injected{};
// Null while no CreatedFileModes guard is held; open() records nothing then.
thread_local std::vector<mode_t>* createdFileModes = nullptr;
constexpr unsigned anotherUser = 54321;

int errorOf(FileSystemFault::Kind kind)
{
    return injected[static_cast<size_t>(kind)];
}

// Sets errno and returns true where the fault is injected.
bool fails(FileSystemFault::Kind kind)
{
    if (errorOf(kind) == 0)
        return false;
    errno = errorOf(kind);
    return true;
}

bool nothingLetGo()
{
    // AppendOnlyFolders also makes rename and unlink fail with its error.
    return fails(FileSystemFault::Kind::NothingLetGo) || fails(FileSystemFault::Kind::AppendOnlyFolders);
}

bool isAccessAcl(const char* name)
{
    // Only the access list is faulted; other extended attributes always go to the kernel.
    return std::strcmp(name, "system.posix_acl_access") == 0;
}

// Used when the guard is given error 0: e.g. NoUnnamedFiles gives EOPNOTSUPP, NothingLetGo gives
// EPERM and FsyncFails gives EIO.
int defaultError(FileSystemFault::Kind kind)
{
    switch (kind) {
    case FileSystemFault::Kind::NoUnnamedFiles:
        return EOPNOTSUPP;
    case FileSystemFault::Kind::NothingLetGo:
    case FileSystemFault::Kind::AppendOnlyFolders:
    case FileSystemFault::Kind::OwnedByAnother:
        return EPERM;
    default:
        return EIO;
    }
}

} // namespace

FileSystemFault::FileSystemFault(Kind kind, int error) : kind(kind)
{
    // Zero in the table means no fault, so a requested error of 0 is replaced by the kind's
    // default.
    injected[static_cast<size_t>(kind)] = error != 0 ? error : defaultError(kind);
}

FileSystemFault::~FileSystemFault()
{
    // The slot is set back to 0 on destruction, not to whatever it held before.
    injected[static_cast<size_t>(kind)] = 0;
}

CreatedFileModes::CreatedFileModes()
{
    createdFileModes = &seen;
}

CreatedFileModes::~CreatedFileModes()
{
    createdFileModes = nullptr;
}

// These take the place of the C library's functions in the whole test program (the code under test is linked
// in statically) and go to the kernel directly unless a fault is injected.
extern "C" int fsync(int descriptor)
{
    if (fails(FileSystemFault::Kind::FsyncFails))
        return -1;
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits are required; otherwise a plain
    // O_DIRECTORY open would count as creating. The mode argument exists only when creating, so it
    // is read only then.
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    if (creates) {
        va_list arguments;
        va_start(arguments, flags);
        // mode_t arrives promoted through the variadic list, so it is read as unsigned int.
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && fails(FileSystemFault::Kind::NoUnnamedFiles))
        return -1;
    const int descriptor = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    struct stat created = {};
    // fstat right after creation gives the permission, setuid, setgid and sticky bits the file has
    // at the moment it exists, after the umask.
    if (descriptor >= 0 && creates && createdFileModes != nullptr && ::fstat(descriptor, &created) == 0)
        createdFileModes->push_back(created.st_mode & 07777);
    return descriptor;
}

extern "C" int fchown(int descriptor, uid_t owner, gid_t group)
{
    if (fails(FileSystemFault::Kind::ChownFails))
        return -1;
    return static_cast<int>(::syscall(SYS_fchown, descriptor, owner, group));
}

extern "C" ssize_t fgetxattr(int descriptor, const char* name, void* value, size_t size)
{
    if (isAccessAcl(name) && fails(FileSystemFault::Kind::AclUnreadable))
        return -1;
    return ::syscall(SYS_fgetxattr, descriptor, name, value, size);
}

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, size_t size, int flags)
{
    if (isAccessAcl(name) && fails(FileSystemFault::Kind::AclUnsettable))
        return -1;
    return static_cast<int>(::syscall(SYS_fsetxattr, descriptor, name, value, size, flags));
}

extern "C" int fremovexattr(int descriptor, const char* name)
{
    if (isAccessAcl(name) && fails(FileSystemFault::Kind::AclUnsettable))
        return -1;
    return static_cast<int>(::syscall(SYS_fremovexattr, descriptor, name));
}

extern "C" int rename(const char* from, const char* to)
{
    if (nothingLetGo())
        return -1;
    return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int unlink(const char* path)
{
    if (nothingLetGo())
        return -1;
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int lstat(const char* path, struct stat* status)
{
    // AT_SYMLINK_NOFOLLOW gives lstat's meaning: a link is described itself, not its target.
    const int result =
        static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW));
    // Only regular files get the foreign owner; folders and links keep their real one.
    if (result == 0 && errorOf(FileSystemFault::Kind::OwnedByAnother) != 0 && S_ISREG(status->st_mode)) {
        status->st_uid = anotherUser;
        status->st_gid = anotherUser;
    }
    return result;
}

extern "C" int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    const int result = static_cast<int>(::syscall(SYS_statx, folder, path, flags, mask, status));
    if (result == 0 && errorOf(FileSystemFault::Kind::AppendOnlyFolders) != 0 && S_ISDIR(status->stx_mode)) {
        // The mask bit is set too, so a caller sees the attribute as both supported and present.
        status->stx_attributes_mask |= STATX_ATTR_APPEND;
        status->stx_attributes |= STATX_ATTR_APPEND;
    }
    return result;
}
