#include "SupportArchive.h"

#include "ConfigPasswordMask.h"
#include "ProgramVersion.h"
#include "RegularFileReader.h"
#include "ReplacingFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSysInfo>
#include <QTextCodec>
#include <QThread>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <unistd.h>

namespace {

const char* const entryNameCodec = "IBM866";
const QString infoEntry = QStringLiteral("info.txt");
const QString configFile = QStringLiteral("Orvanta.cfg");
const QString logsFolderEntry = QStringLiteral("logs/");
constexpr qint64 copyBufferSize = 1024;
constexpr int deflateMemoryLevel = 8;

const QFile::Permissions entryPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;

const char* const titleCreateFailed = QT_TRANSLATE_NOOP("SupportThread", "Не удалось создать файл");
const char* const titleWriteFailed = QT_TRANSLATE_NOOP("SupportThread", "Ошибка записи архива");
const char* const titleOpenFailed = QT_TRANSLATE_NOOP("SupportThread", "Не удалось открыть файл");
const char* const titleReadFailed = QT_TRANSLATE_NOOP("SupportThread", "Ошибка чтения файла");
const char* const detailCreateFailed = QT_TRANSLATE_NOOP("SupportThread", "Не удалось создать файл: ");
const char* const detailEntryFailed =
    QT_TRANSLATE_NOOP("SupportThread", "Не удалось создать файл в архиве: ");
const char* const detailWriteFailed =
    QT_TRANSLATE_NOOP("SupportThread", "Не удалось записать файл в архив: ");
const char* const detailOpenFailed = QT_TRANSLATE_NOOP("SupportThread", "Не удалось открыть файл: ");
const char* const detailReadFailed = QT_TRANSLATE_NOOP("SupportThread", "Не удалось прочитать файл: ");
const char* const detailLeftover = QT_TRANSLATE_NOOP("SupportThread", "Папка не позволила удалить файл: ");

// The configuration is masked as a whole in memory; no real one comes near this size.
constexpr qint64 maskedFileLimit = 64 << 20;

// The driver keeps a few logs and one backup each; a logs folder of far more files is not archived rather
// than keeping the writer busy for hours.
constexpr int logFileLimit = 10000;

// Sizes from here on need the zip format's 64-bit extension in the entry's local header.
constexpr quint64 zip64Size = 0xFFFFFFFFu;

QDateTime modificationTime(const struct stat& status)
{
    return QDateTime::fromMSecsSinceEpoch(qint64{status.st_mtim.tv_sec} * 1000 +
                                          status.st_mtim.tv_nsec / 1000000);
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
int utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return lead < 0xF8 ? 4 : 0;
}

// A file name decoded as UTF-8 where it is valid, with every other byte written as %XX, so that a file whose
// name is not UTF-8 still gets a name that shows what it can.
QString readableFileName(const QByteArray& raw)
{
    QString name;
    for (int pos = 0; pos < raw.size();) {
        const auto lead = static_cast<unsigned char>(raw.at(pos));
        const int length = utf8SequenceLength(lead);
        const QByteArray sequence = raw.mid(pos, length);
        const QString decoded = QString::fromUtf8(sequence);
        // Qt decodes overlong forms, surrogates and cut sequences to replacement characters.
        if (length > 0 && sequence.size() == length && decoded.toUtf8() == sequence) {
            name += decoded;
            pos += length;
        } else {
            name +=
                QLatin1Char('%') + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++pos;
        }
    }
    return name;
}

// Keeps entry names apart: names that are alike once undecodable bytes were written out get a number. Each
// name's numbering goes on where it stopped, so that many alike names cost no more than many different ones.
class UniqueEntryNames
{
public:
    QString take(const QString& name)
    {
        if (!taken.contains(name)) {
            taken.insert(name);
            return name;
        }
        int& copy = nextCopy[name];
        copy = qMax(copy, 2);
        QString unique;
        do
            unique = numbered(name, copy++);
        while (taken.contains(unique));
        taken.insert(unique);
        return unique;
    }

private:
    QSet<QString> taken;
    QHash<QString, int> nextCopy;

    // "driver (2).log": the number goes before the extension.
    static QString numbered(const QString& name, int copy)
    {
        int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= name.lastIndexOf(QLatin1Char('/')) + 1)
            dot = name.size();
        return name.left(dot) + QStringLiteral(" (%1)").arg(copy) + name.mid(dot);
    }
};

} // namespace

SupportArchive::SupportArchive(const QString& profilePath, const QString& logsPath, const QString& outputFile)
    : profilePath(profilePath), logsPath(logsPath), outputFile(outputFile)
{}

SupportArchive::Result SupportArchive::write()
{
    ReplacingFile pending(outputFile);
    const bool created = pending.open();
    QuaZip zip(&pending.file());
    zip.setFileNameCodec(entryNameCodec);
    zip.setAutoClose(false);
    const bool opened = created && zip.open(QuaZip::mdCreate);
    bool ok = opened ? writeEntries(zip, pending) : fail(titleCreateFailed, detailCreateFailed, outputFile);
    if (opened) {
        // The central directory and the last buffered bytes reach the disk only here.
        zip.close();
        if (ok && (zip.getZipError() != ZIP_OK || !pending.commit()))
            ok = fail(titleWriteFailed, detailCreateFailed, outputFile);
    }
    if (ok)
        return Result::Written;
    pending.discard();
    if (!pending.leftover().isEmpty())
        detail += QLatin1Char('\n') + QCoreApplication::translate("SupportThread", detailLeftover) +
                  pending.leftover();
    return interrupted ? Result::Interrupted : Result::Failed;
}

QByteArray SupportArchive::machineDescription()
{
    const QString host = QSysInfo::machineHostName();
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const QDateTime local = QDateTime::currentDateTime();
    const QString architecture = QSysInfo::currentCpuArchitecture();
    const QString product = QSysInfo::prettyProductName();
    const QString timeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss");
    return QStringLiteral("mgr version: %1\n"
                          "os:          %2 (%3)\n"
                          "time:        %4\n"
                          "time (utc):  %5\n"
                          "host:        %6\n")
        .arg(QLatin1String(ProgramVersion), product, architecture, local.toString(timeFormat),
             utc.toString(timeFormat), host)
        .toUtf8();
}

bool SupportArchive::writeEntries(QuaZip& zip, const ReplacingFile& archive)
{
    return writeInfo(zip) && copyConfig(zip) && copyLogs(zip, archive);
}

bool SupportArchive::writeInfo(QuaZip& zip)
{
    QuaZipNewInfo info(infoEntry);
    QuaZipFile entry(&zip);
    const QByteArray text = machineDescription();
    if (!openEntry(entry, info, text.size(), infoEntry))
        return false;
    const bool written = writeEntry(entry, text.constData(), text.size(), infoEntry);
    return closeEntry(entry, written, infoEntry);
}

bool SupportArchive::copyConfig(QuaZip& zip)
{
    const QString path = profilePath + '/' + configFile;
    QFile input;
    struct stat status = {};
    // The configuration is optional: one that cannot be opened or is no regular file is left out.
    if (RegularFileReader::open(AT_FDCWD, QFile::encodeName(path).constData(), input, QIODevice::ReadOnly,
                                status) != RegularFileReader::Opened::RegularFile)
        return true;
    if (status.st_size > maskedFileLimit)
        return fail(titleReadFailed, detailReadFailed, path);
    return copyFile(zip, input, status, configFile, path, Content::PasswordsMasked);
}

bool SupportArchive::copyLogs(QuaZip& zip, const ReplacingFile& archive)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(QFile::encodeName(logsPath).constData()),
                                                     &::closedir);
    // A folder that exists but cannot be listed must not look like an empty one.
    if (!folder)
        return errno == ENOENT || errno == ENOTDIR || fail(titleOpenFailed, detailOpenFailed, logsPath);
    // Listed by hand: Qt's listing silently drops names that are not valid UTF-8.
    const QDir folderPath(logsPath);
    UniqueEntryNames entryNames;
    struct stat folderStatus = {};
    if (::fstat(::dirfd(folder.get()), &folderStatus) != 0)
        return fail(titleOpenFailed, detailOpenFailed, logsPath);
    int filesLeft = logFileLimit;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(folder.get());
        if (!found)
            return errno == 0 || fail(titleOpenFailed, detailOpenFailed, logsPath);
        // Files only: nothing hidden, no folders, nothing but regular files (a link to one counts), and not
        // the archive itself, nor the one it replaces, when it is saved among the logs.
        struct stat status = {};
        if (found->d_name[0] == '.' || ::fstatat(::dirfd(folder.get()), found->d_name, &status, 0) != 0 ||
            !S_ISREG(status.st_mode) || archive.isTargetOrOutput(folderStatus, found->d_name, status))
            continue;
        const QString name = readableFileName(QByteArray(found->d_name));
        const QString path = folderPath.absoluteFilePath(name);
        QFile input;
        switch (RegularFileReader::open(::dirfd(folder.get()), found->d_name, input, QIODevice::ReadOnly,
                                        status)) {
        case RegularFileReader::Opened::Failed:
            return fail(titleOpenFailed, detailOpenFailed, path);
        case RegularFileReader::Opened::OtherKind: // replaced since it was looked at
            break;
        case RegularFileReader::Opened::RegularFile:
            if (--filesLeft < 0)
                return fail(titleReadFailed, detailReadFailed, path);
            if (!copyFile(zip, input, status, entryNames.take(logsFolderEntry + name), path, Content::AsIs))
                return false;
            break;
        }
    }
}

bool SupportArchive::copyFile(QuaZip& zip, QFile& input, const struct stat& status, const QString& entryName,
                              const QString& sourcePath, Content content)
{
    QuaZipNewInfo info(entryName);
    info.dateTime = modificationTime(status);
    QuaZipFile entry(&zip);
    if (!openEntry(entry, info, status.st_size, sourcePath))
        return false;

    // No more than the file held when it was opened, so that a log that keeps growing cannot keep the copy
    // going. Masking needs the whole text, so it is gathered first; everything else streams through.
    const bool masked = content == Content::PasswordsMasked;
    QByteArray whole;
    std::array<char, copyBufferSize> buffer;
    bool ok = true;
    for (qint64 left = status.st_size; ok && left > 0;) {
        if (interruptionRequested()) {
            ok = false;
            break;
        }
        const qint64 read = input.read(buffer.data(), qMin(left, copyBufferSize));
        if (read < 0) {
            ok = fail(titleReadFailed, detailReadFailed, sourcePath);
        } else if (read == 0) {
            break;
        } else {
            left -= read;
            if (masked)
                whole.append(buffer.data(), static_cast<int>(read));
            else
                ok = writeEntry(entry, buffer.data(), read, sourcePath);
        }
    }
    if (ok && masked) {
        const QByteArray text = ConfigPasswordMask::apply(whole);
        ok = writeEntry(entry, text.constData(), text.size(), sourcePath);
    }
    return closeEntry(entry, ok, sourcePath);
}

bool SupportArchive::openEntry(QuaZipFile& entry, QuaZipNewInfo& info, qint64 size, const QString& subject)
{
    info.setPermissions(entryPermissions);
    // Only an entry whose sizes may not fit in 32 bits gets the 64-bit extension in its local header, so that
    // an archive of usual logs stays as every unzip tool reads it. Offsets and the central directory get the
    // extension from QuaZip where they need it.
    QuaZip& zip = *entry.getZip();
    zip.setZip64Enabled(compressBound(static_cast<uLong>(size)) >= zip64Size);
    // Names that code page 866 cannot hold are stored in UTF-8, which the entry's flag tells unzip tools.
    // QuaZip encodes the name by its mode, but sets the flag only for a whole archive.
    const bool utf8 = !zip.getFileNameCodec()->canEncode(info.name);
    zip.setUtf8Enabled(utf8);
    if (utf8)
        zipSetFlags(zip.getZipFile(), ZIP_ENCODING_UTF8);
    else
        zipClearFlags(zip.getZipFile(), ZIP_ENCODING_UTF8);
    const bool opened = entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                   false, -MAX_WBITS, deflateMemoryLevel, Z_DEFAULT_STRATEGY);
    return opened || fail(titleWriteFailed, detailEntryFailed, subject);
}

// In pieces, so that a stop request is seen between them however much there is to write.
bool SupportArchive::writeEntry(QuaZipFile& entry, const char* data, qint64 size, const QString& subject)
{
    for (qint64 written = 0; written < size; written += copyBufferSize) {
        if (interruptionRequested())
            return false;
        entry.write(data + written, qMin(copyBufferSize, size - written));
        if (entry.getZipError() != ZIP_OK)
            return fail(titleWriteFailed, detailWriteFailed, subject);
    }
    return true;
}

// Closing flushes the compressor's tail, so an error there damages the entry like any write error.
// The entry is closed after an earlier failure too; that failure stays the one reported.
bool SupportArchive::closeEntry(QuaZipFile& entry, bool ok, const QString& subject)
{
    entry.close();
    if (!ok)
        return false;
    return entry.getZipError() == ZIP_OK || fail(titleWriteFailed, detailWriteFailed, subject);
}

bool SupportArchive::fail(const char* errorTitle, const char* errorDetail, const QString& subject)
{
    title = QCoreApplication::translate("SupportThread", errorTitle);
    detail = QCoreApplication::translate("SupportThread", errorDetail) + subject;
    return false;
}

bool SupportArchive::interruptionRequested()
{
    interrupted = interrupted || QThread::currentThread()->isInterruptionRequested();
    return interrupted;
}
