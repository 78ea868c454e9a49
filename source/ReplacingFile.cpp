#include "ReplacingFile.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int writeFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
constexpr int nameAttempts = 100;
const char* const accessAclAttribute = "system.posix_acl_access";

// The folder's permissions forbid a new file. A full disk or quota is no such reason: writing in place then
// would cut the old file and fail for want of room all the same.
bool newFileForbidden(int error)
{
    return error == EACCES || error == EPERM;
}

// The new file cannot be given the owner, group or access list of the file it replaces.
bool cannotTakeOver(int error)
{
    return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == EINVAL;
}

// The kernel or the file system cannot make a file without a name.
bool unnamedUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

QByteArray hiddenName(const QByteArray& folder)
{
    return folder + "/.OrvantaLogs-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
           ".part";
}

bool isSameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file's access list beyond its mode, empty when it has none. False when it cannot be read.
bool readAccessAcl(int descriptor, QByteArray& acl)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(descriptor, accessAclAttribute, nullptr, 0);
        if (size < 0) {
            const bool none = errno == ENODATA || errno == EOPNOTSUPP;
            acl.clear();
            return none;
        }
        acl.resize(static_cast<int>(size));
        const ssize_t read = ::fgetxattr(descriptor, accessAclAttribute, acl.data(), acl.size());
        if (read >= 0) {
            acl.resize(static_cast<int>(read));
            return true;
        }
        if (errno != ERANGE) // grown since its size was asked
            return false;
    }
}

// Gives the file the access list, or takes away the one it has when the list is empty.
bool setAccessAcl(int descriptor, const QByteArray& acl)
{
    if (!acl.isEmpty())
        return ::fsetxattr(descriptor, accessAclAttribute, acl.constData(), static_cast<size_t>(acl.size()),
                           0) == 0;
    return ::fremovexattr(descriptor, accessAclAttribute) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

} // namespace

ReplacingFile::ReplacingFile(const QString& target)
    : target(QFile::encodeName(target)), folder(folderOf(this->target))
{}

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::open()
{
    if (::stat(folder.constData(), &folderStatus) != 0)
        return false;
    targetExists = ::lstat(target.constData(), &existing) == 0;
    if (!targetExists && errno != ENOENT)
        return false;
    // A link is replaced itself; anything else but a regular file (a folder, a FIFO, a device) is no file of
    // the user's to replace, and a regular file must be one the user may write.
    if (targetExists && !S_ISLNK(existing.st_mode) && !S_ISREG(existing.st_mode))
        return false;
    const int inPlace = existingForWriting();
    if (replacesRegularFile() && inPlace < 0)
        return false;

    const int descriptor = chooseFile(inPlace);
    if (descriptor < 0)
        return false;
    if (::fstat(descriptor, &outputStatus) != 0 ||
        !output.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        discard();
        return false;
    }
    return true;
}

// Everything is decided before a byte is written: a new file beside the target that takes over its owner,
// group and access; or else, where the folder forbids a new file or the new one could not have them, the
// target itself; or nothing, which leaves the target untouched. Takes `inPlace`, the target opened for
// writing or -1, and returns the file to write or -1.
int ReplacingFile::chooseFile(int inPlace)
{
    int error = 0;
    const int beside = createBeside(modeOfNewFile(), error);
    bool writeInPlace = newFileForbidden(error);
    if (beside >= 0) {
        const Takeover takeover =
            replacesRegularFile() ? takeOverOwnerAndAccess(beside, inPlace) : Takeover::Done;
        if (takeover == Takeover::Done) {
            if (inPlace >= 0)
                ::close(inPlace);
            return beside;
        }
        ::close(beside);
        discard();
        writeInPlace = takeover == Takeover::NotPermitted;
    }
    if (inPlace >= 0 && writeInPlace && ::ftruncate(inPlace, 0) == 0) {
        way = Way::InPlace;
        return inPlace;
    }
    if (inPlace >= 0)
        ::close(inPlace);
    return -1;
}

bool ReplacingFile::isTargetOrOutput(const struct stat& entryFolder, const char* name,
                                     const struct stat& entry) const
{
    if (way != Way::None && isSameFile(entry, outputStatus))
        return true;
    if (replacesRegularFile() && isSameFile(entry, existing))
        return true;
    return isSameFile(entryFolder, folderStatus) && target.mid(target.lastIndexOf('/') + 1) == name;
}

bool ReplacingFile::commit()
{
    bool written = output.flush() && ::fsync(output.handle()) == 0 && (way != Way::Unnamed || linkUnnamed());
    // Closing is the file system's last chance to report an error (a network file system does).
    output.close();
    written = written && output.error() == QFileDevice::NoError &&
              (way == Way::InPlace || ::rename(temporary.constData(), target.constData()) == 0);
    if (!written)
        return false;
    temporary.clear();
    way = Way::None;
    return true;
}

bool ReplacingFile::replacesRegularFile() const
{
    return targetExists && S_ISREG(existing.st_mode);
}

// Made with no more permissions than the file it replaces has. A link is replaced, not written through, but
// the new file is no more open to others than the file the link led to.
mode_t ReplacingFile::modeOfNewFile() const
{
    if (replacesRegularFile())
        return existing.st_mode & 0777;
    struct stat pointed = {};
    if (targetExists && ::stat(target.constData(), &pointed) == 0 && S_ISREG(pointed.st_mode))
        return pointed.st_mode & 0666;
    return 0666;
}

// The file at the path if it is a regular file the user may write, opened for writing without blocking and
// without following a link; -1 otherwise.
int ReplacingFile::existingForWriting()
{
    if (!replacesRegularFile())
        return -1;
    const int descriptor = ::open(target.constData(), writeFlags | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened = {};
    if (descriptor >= 0 && ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        isSameFile(opened, existing))
        return descriptor;
    if (descriptor >= 0)
        ::close(descriptor);
    return -1;
}

// A file in the target's folder: without a name where the file system can make one, so that nothing is left
// if the program is killed; a hidden named one otherwise. `error` tells why none could be made.
int ReplacingFile::createBeside(mode_t mode, int& error)
{
    const int descriptor = ::open(folder.constData(), O_TMPFILE | writeFlags, mode);
    if (descriptor >= 0) {
        way = Way::Unnamed;
        return descriptor;
    }
    if (unnamedUnsupported(errno))
        return createNamed(mode, error);
    error = errno;
    return -1;
}

int ReplacingFile::createNamed(mode_t mode, int& error)
{
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray name = hiddenName(folder);
        const int descriptor = ::open(name.constData(), writeFlags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (descriptor >= 0) {
            way = Way::Named;
            temporary = name;
            return descriptor;
        }
        if (errno != EEXIST)
            break;
    }
    error = errno;
    return -1;
}

// The new file takes the owner, group, access list and mode of the file it replaces, so that it is open to
// exactly those the old one was open to. A list inherited from the folder's default goes when the old file
// had none.
ReplacingFile::Takeover ReplacingFile::takeOverOwnerAndAccess(int descriptor, int existingDescriptor)
{
    QByteArray acl;
    if (!readAccessAcl(existingDescriptor, acl))
        return Takeover::NotPermitted;
    if (::fchown(descriptor, existing.st_uid, existing.st_gid) != 0)
        return cannotTakeOver(errno) ? Takeover::NotPermitted : Takeover::Failed;
    if (!setAccessAcl(descriptor, acl))
        return cannotTakeOver(errno) ? Takeover::NotPermitted : Takeover::Failed;
    // With an access list, the mode's group bits are its mask, which the mode set here leaves as it is.
    return ::fchmod(descriptor, existing.st_mode & 0777) == 0 ? Takeover::Done : Takeover::Failed;
}

// Gives the complete file a hidden name beside the target, from which it is renamed over the target.
bool ReplacingFile::linkUnnamed()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(output.handle());
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray name = hiddenName(folder);
        int linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        // Without /proc, a descriptor can still be linked by itself where the process may do so.
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(output.handle(), "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
        if (linked == 0) {
            temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Leaves what was at the path. Written in place, the file is emptied and removed where the folder allows,
// so that no part of it stays.
void ReplacingFile::discard()
{
    output.close();
    if (!temporary.isEmpty())
        ::unlink(temporary.constData());
    temporary.clear();
    if (way == Way::InPlace) {
        const int descriptor = ::open(target.constData(), writeFlags | O_NOFOLLOW | O_NONBLOCK);
        struct stat opened = {};
        if (descriptor >= 0 && ::fstat(descriptor, &opened) == 0 && isSameFile(opened, outputStatus)) {
            if (::ftruncate(descriptor, 0) == 0)
                ::unlink(target.constData());
        }
        if (descriptor >= 0)
            ::close(descriptor);
    }
    way = Way::None;
}
