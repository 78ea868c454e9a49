// Reads a file at a path that the program does not own, such as one the user chose: without blocking on a
// FIFO or a device put there, and never more than the caller can use.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/stat.h>

class RegularFileReader
{
public:
    enum class Opened
    {
        RegularFile,
        OtherKind,
        Failed
    };

    // Opens `name` (relative to the folder descriptor `folder`, or AT_FDCWD) for reading without blocking and
    // hands it to `file` with its `status` when it is a regular file. The type is taken from the opened
    // descriptor, so the path cannot be swapped between the check and the read.
    static Opened open(int folder, const char* name, QFile& file, QIODevice::OpenMode mode,
                       struct stat& status);

    // The whole file in `contents`. False, with `contents` untouched, when it cannot be opened, is no regular
    // file, or holds more than `maxSize` bytes (also when it grew beyond them while it was read).
    static bool read(const QString& path, qint64 maxSize, QByteArray& contents);
};
