#include "ReplacingFile.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int writeFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
constexpr int nameAttempts = 100;

// The folder takes no new file: the user may not write there, or it has no room for one.
bool noFileCanBeMade(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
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
    if (targetExists && S_ISREG(existing.st_mode) && inPlace < 0)
        return false;

    int error = 0;
    int descriptor = createBeside(error);
    if (descriptor >= 0) {
        if (inPlace >= 0)
            ::close(inPlace);
    } else if (inPlace >= 0 && noFileCanBeMade(error)) {
        way = Way::InPlace;
        descriptor = inPlace;
        if (::ftruncate(descriptor, 0) != 0) {
            ::close(descriptor);
            way = Way::None;
            return false;
        }
    } else {
        if (inPlace >= 0)
            ::close(inPlace);
        return false;
    }
    if (::fstat(descriptor, &outputStatus) != 0 ||
        !output.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        discard();
        return false;
    }
    return true;
}

bool ReplacingFile::isTargetOrOutput(const struct stat& entryFolder, const char* name,
                                     const struct stat& entry) const
{
    if (way != Way::None && isSameFile(entry, outputStatus))
        return true;
    if (targetExists && S_ISREG(existing.st_mode) && isSameFile(entry, existing))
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

// The file at the path if it is a regular file the user may write, opened for writing without blocking and
// without following a link; -1 otherwise.
int ReplacingFile::existingForWriting()
{
    if (!targetExists || !S_ISREG(existing.st_mode))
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
int ReplacingFile::createBeside(int& error)
{
    // Made with no more permissions than the file it replaces has, which it then takes over exactly.
    const bool replacesFile = targetExists && S_ISREG(existing.st_mode);
    const mode_t mode = replacesFile ? existing.st_mode & 0777 : 0666;
    int descriptor = ::open(folder.constData(), O_TMPFILE | writeFlags, mode);
    if (descriptor >= 0) {
        way = Way::Unnamed;
    } else if (unnamedUnsupported(errno)) {
        descriptor = createNamed(mode, error);
    } else {
        error = errno;
        return -1;
    }
    if (descriptor >= 0 && !takeOverOwnerAndMode(descriptor)) {
        error = errno;
        ::close(descriptor);
        discard();
        return -1;
    }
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

// A replaced file's owner, group and mode stay where the user may set them, as they did when the file was
// written in place; a group the file cannot keep gets no more than everyone else. A new file keeps the mode
// that the user's umask gives it.
bool ReplacingFile::takeOverOwnerAndMode(int descriptor)
{
    if (!targetExists || !S_ISREG(existing.st_mode))
        return true;
    const bool groupKept = ::fchown(descriptor, existing.st_uid, existing.st_gid) == 0 ||
                           ::fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid) == 0;
    mode_t mode = existing.st_mode & 0777;
    if (!groupKept)
        mode = (mode & 0707) | ((mode & 07) << 3);
    return ::fchmod(descriptor, mode) == 0;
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
