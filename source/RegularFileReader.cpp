#include "RegularFileReader.h"

#include <fcntl.h>
#include <unistd.h>

RegularFileReader::Opened RegularFileReader::open(int folder, const char* name, QFile& file,
                                                  QIODevice::OpenMode mode, struct stat& status)
{
    // Non-blocking: opening a FIFO would otherwise wait for a writer.
    const int descriptor = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return Opened::Failed;
    Opened result = Opened::Failed;
    if (::fstat(descriptor, &status) == 0) {
        if (!S_ISREG(status.st_mode))
            result = Opened::OtherKind;
        else if (file.open(descriptor, mode, QFileDevice::AutoCloseHandle))
            result = Opened::RegularFile;
    }
    if (result != Opened::RegularFile)
        ::close(descriptor);
    return result;
}

bool RegularFileReader::read(const QString& path, qint64 maxSize, QByteArray& contents)
{
    QFile file;
    struct stat info = {};
    if (open(AT_FDCWD, QFile::encodeName(path).constData(), file, QIODevice::ReadOnly | QIODevice::Unbuffered,
             info) != Opened::RegularFile ||
        info.st_size > maxSize)
        return false;
    // One byte beyond the bound tells a file that grew while it was read, or whose size was not known
    // beforehand (files of /proc report 0).
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxSize)
        return false;
    contents = std::move(bytes);
    return true;
}
