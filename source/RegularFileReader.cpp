#include "RegularFileReader.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool RegularFileReader::read(const QString& path, qint64 maxSize, QByteArray& contents)
{
    // Non-blocking: opening a FIFO would otherwise wait for a writer. The type is taken from the opened
    // descriptor, so the path cannot be swapped between the check and the read.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize)
        return false;
    // One byte beyond the bound tells a file that grew while it was read, or whose size was not known
    // beforehand (files of /proc report 0).
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxSize)
        return false;
    contents = std::move(bytes);
    return true;
}
