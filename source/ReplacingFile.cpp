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
// A new file that replaces another is open to no one else until it has that file's owner, group and access;
// one that replaces a link stays so.
constexpr mode_t ownerAlone = 0600;

// The folder's permissions forbid a new file. A full disk or quota is no such reason: writing in place then
// would cut the old file and fail for want of room all the same.
bool newFileForbidden(int error)
{
    return error == EACCES || error == EPERM;
}

// The system refuses the new file an owner, group or access list, as opposed to failing to record one (EIO,
// ENOSPC, EDQUOT, ENOMEM). EINVAL: the owner, group or a user in the list has no id on this file system, as
// in a user namespace or on an id-mapped mount.
bool refused(int error)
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

QByteArray procPath(int descriptor)
{
    return "/proc/self/fd/" + QByteArray::number(descriptor);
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

// Reads the file's access list beyond its mode, empty when it has none or its file system keeps none. Returns
// 0, or the error that kept the list from being read.
int readAccessAcl(int descriptor, QByteArray& acl)
{
    acl.clear();
    for (;;) {
        const ssize_t size = ::fgetxattr(descriptor, accessAclAttribute, nullptr, 0);
        ssize_t read = -1;
        if (size >= 0) {
            acl.resize(static_cast<int>(size));
            read = ::fgetxattr(descriptor, accessAclAttribute, acl.data(), static_cast<size_t>(acl.size()));
        }
        if (read >= 0) {
            acl.resize(static_cast<int>(read));
            return 0;
        }
        acl.clear();
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return 0;
        if (errno != ERANGE) // but for a list grown since its size was asked
            return errno;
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

// Links a file without a name in at `name`; false with errno set when it cannot be.
bool linkDescriptor(int descriptor, const QByteArray& name)
{
    if (::linkat(AT_FDCWD, procPath(descriptor).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) ==
        0)
        return true;
    // Without /proc, a descriptor can still be linked by itself where the process may do so.
    return errno == ENOENT && ::linkat(descriptor, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0;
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
    folderAppendOnly = isFolderAppendOnly();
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

// Everything is decided before a byte is written. Takes `inPlace`, the target opened for writing or -1, and
// returns the file to write or -1, which leaves the target untouched.
int ReplacingFile::chooseFile(int inPlace)
{
    if (replacesRegularFile())
        return folderAppendOnly ? writeInPlace(inPlace) : replaceRegularFile(inPlace);
    if (targetExists)
        // A link cannot be replaced in a folder that lets nothing go.
        return folderAppendOnly ? -1 : replaceLink();
    int error = 0;
    // Nothing beside the target could be taken back from a folder that lets nothing go: there the new file
    // has no name until it takes the chosen one.
    return folderAppendOnly ? createUnnamed(0666, error) : createBeside(0666, error);
}

// A new file beside the target that takes over its owner, group and access; or else, where the folder forbids
// a new file or the new one may not have them, the target itself.
int ReplacingFile::replaceRegularFile(int inPlace)
{
    int error = 0;
    const int beside = createBeside(ownerAlone, error);
    if (beside < 0) {
        if (newFileForbidden(error))
            return writeInPlace(inPlace);
        ::close(inPlace);
        return -1;
    }
    const Takeover takeover = takeOver(beside, inPlace);
    if (takeover == Takeover::Done) {
        ::close(inPlace);
        return beside;
    }
    ::close(beside);
    discard();
    if (takeover == Takeover::NotPermitted)
        return writeInPlace(inPlace);
    ::close(inPlace);
    return -1;
}

// A link is replaced, not written through, by a file open to its owner alone, whatever the link leads to: the
// mode of a file says who may read it behind its own folders, not who may read a file where the link is. An
// access list inherited from the folder goes; where the system refuses to take it away, its mask, cut to the
// mode's group bits of 0, lets no one else read.
int ReplacingFile::replaceLink()
{
    int error = 0;
    const int beside = createBeside(ownerAlone, error);
    if (beside < 0)
        return -1;
    if (setAccessAcl(beside, {}) || refused(errno))
        return beside;
    ::close(beside);
    discard();
    return -1;
}

// The target itself, emptied.
int ReplacingFile::writeInPlace(int inPlace)
{
    if (inPlace >= 0 && ::ftruncate(inPlace, 0) == 0) {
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
    if (!written) {
        discard();
        return false;
    }
    temporary.clear();
    way = Way::None;
    return true;
}

bool ReplacingFile::replacesRegularFile() const
{
    return targetExists && S_ISREG(existing.st_mode);
}

// A folder with the append-only attribute lets files be added to it, but not renamed or removed.
bool ReplacingFile::isFolderAppendOnly() const
{
    struct statx attributes = {};
    return ::statx(AT_FDCWD, folder.constData(), 0, STATX_TYPE, &attributes) == 0 &&
           (attributes.stx_attributes_mask & attributes.stx_attributes & STATX_ATTR_APPEND) != 0;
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
    const int descriptor = createUnnamed(mode, error);
    if (descriptor < 0 && unnamedUnsupported(error))
        return createNamed(mode, error);
    return descriptor;
}

int ReplacingFile::createUnnamed(mode_t mode, int& error)
{
    const int descriptor = ::open(folder.constData(), O_TMPFILE | writeFlags, mode);
    if (descriptor >= 0)
        way = Way::Unnamed;
    else
        error = errno;
    return descriptor;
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
// exactly those the replaced file is open to. A list inherited from the folder's default goes where the
// replaced file has none. The mode comes last, once the file can be opened by no one the replaced file shuts
// out.
ReplacingFile::Takeover ReplacingFile::takeOver(int descriptor, int replaced)
{
    QByteArray acl;
    const int readError = readAccessAcl(replaced, acl);
    if (readError != 0)
        return refused(readError) ? Takeover::NotPermitted : Takeover::Failed;
    const Takeover owner = giveOwnerAndGroup(descriptor);
    if (owner != Takeover::Done)
        return owner;
    if (!setAccessAcl(descriptor, acl))
        return refused(errno) ? Takeover::NotPermitted : Takeover::Failed;
    // With an access list, the mode's group bits are its mask, which the mode set here leaves as it is.
    return ::fchmod(descriptor, existing.st_mode & 0777) == 0 ? Takeover::Done : Takeover::Failed;
}

// Changes nothing where the new file has the replaced file's owner and group already: some file systems take
// no change of owner at all.
ReplacingFile::Takeover ReplacingFile::giveOwnerAndGroup(int descriptor)
{
    struct stat created = {};
    if (::fstat(descriptor, &created) != 0)
        return Takeover::Failed;
    if (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid)
        return Takeover::Done;
    if (::fchown(descriptor, existing.st_uid, existing.st_gid) == 0)
        return Takeover::Done;
    return refused(errno) ? Takeover::NotPermitted : Takeover::Failed;
}

// Where nothing was at the chosen name, the complete file takes it at once, so that no hidden name is left
// however the program ends; so it must in a folder that lets nothing go. Otherwise it takes a hidden name
// beside the target, from which it is renamed over what is there.
bool ReplacingFile::linkUnnamed()
{
    if (folderAppendOnly || !targetExists) {
        if (linkDescriptor(output.handle(), target)) {
            way = Way::InPlace;
            return true;
        }
        // Something has taken the name since it was found free: it is replaced, as it would have been.
        if (folderAppendOnly || errno != EEXIST)
            return false;
    }
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray name = hiddenName(folder);
        if (linkDescriptor(output.handle(), name)) {
            temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Written in place, the file is emptied and removed where the folder allows, so that no part of it stays. A
// file beside the target that the folder does not let go is kept in mind, to be named in the error.
void ReplacingFile::discard()
{
    output.close();
    if (!temporary.isEmpty() && ::unlink(temporary.constData()) != 0 && errno != ENOENT)
        undeletable = temporary;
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
