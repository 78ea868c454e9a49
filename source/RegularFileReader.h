// Reads a file at a path that the program does not own, such as one the user chose: without blocking on a
// FIFO or a device put there, and never more than the caller can use.
#pragma once

#include <QByteArray>
#include <QString>

class RegularFileReader
{
public:
    // The whole file in `contents`. False, with `contents` untouched, when it cannot be opened, is no regular
    // file, or holds more than `maxSize` bytes (also when it grew beyond them while it was read).
    static bool read(const QString& path, qint64 maxSize, QByteArray& contents);
};
