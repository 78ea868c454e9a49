#include "SupportArchive.h"

#include "ConfigPasswordMask.h"
#include "ProgramVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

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

// A folder that exists but cannot be listed would otherwise look like an empty one.
bool isUnlistableFolder(const QString& path)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (dir) {
        ::closedir(dir);
        return false;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace

SupportArchive::SupportArchive(const QString& profilePath, const QString& logsPath, const QString& outputFile)
    : profilePath(profilePath), logsPath(logsPath), outputFile(outputFile)
{}

SupportArchive::Result SupportArchive::write()
{
    const bool existedBefore = QFileInfo::exists(outputFile);
    QFile file(outputFile);
    QuaZip zip(&file);
    zip.setFileNameCodec(entryNameCodec);
    const bool opened = zip.open(QuaZip::mdCreate);
    bool ok = opened ? writeEntries(zip) : fail(titleCreateFailed, detailCreateFailed, outputFile);
    if (opened) {
        // The central directory and the last buffered bytes reach the disk only here.
        zip.close();
        if (ok && (zip.getZipError() != ZIP_OK || file.error() != QFileDevice::NoError))
            ok = fail(titleWriteFailed, detailCreateFailed, outputFile);
    }
    if (ok)
        return Result::Written;

    // A file that was there before and could not even be opened is the user's, not ours to remove.
    if ((opened || !existedBefore) && QFileInfo(outputFile).isFile())
        QFile::remove(outputFile);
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

bool SupportArchive::writeEntries(QuaZip& zip)
{
    return writeInfo(zip) && copyConfig(zip) && copyLogs(zip);
}

bool SupportArchive::writeInfo(QuaZip& zip)
{
    QuaZipNewInfo info(infoEntry);
    QuaZipFile entry(&zip);
    if (!openEntry(entry, info, infoEntry))
        return false;
    const QByteArray text = machineDescription();
    const bool written = writeEntry(entry, text.constData(), text.size(), infoEntry);
    return closeEntry(entry, written, infoEntry);
}

bool SupportArchive::copyConfig(QuaZip& zip)
{
    return copyFile(zip, profilePath + '/' + configFile, configFile, Source::Optional,
                    Content::PasswordsMasked);
}

bool SupportArchive::copyLogs(QuaZip& zip)
{
    if (isUnlistableFolder(logsPath))
        return fail(titleOpenFailed, detailOpenFailed, logsPath);
    // Saved into the logs folder itself, the archive must not try to swallow its own growing file.
    const QString archive = QFileInfo(outputFile).canonicalFilePath();
    QDirIterator logs(logsPath, QDir::Files);
    while (logs.hasNext()) {
        logs.next();
        const QFileInfo log = logs.fileInfo();
        if (log.canonicalFilePath() == archive)
            continue;
        if (!copyFile(zip, log.absoluteFilePath(), logsFolderEntry + log.fileName(), Source::Required,
                      Content::AsIs))
            return false;
    }
    return true;
}

bool SupportArchive::copyFile(QuaZip& zip, const QString& sourcePath, const QString& entryName, Source source,
                              Content content)
{
    QFile input(sourcePath);
    if (!input.open(QIODevice::ReadOnly))
        return source == Source::Optional || fail(titleOpenFailed, detailOpenFailed, sourcePath);

    QuaZipNewInfo info(entryName, sourcePath);
    QuaZipFile entry(&zip);
    if (!openEntry(entry, info, sourcePath))
        return false;

    // Masking needs the whole text, so it is gathered first; everything else streams through the buffer.
    const bool masked = content == Content::PasswordsMasked;
    QByteArray whole;
    std::array<char, copyBufferSize> buffer;
    bool ok = true;
    while (ok) {
        if (interruptionRequested()) {
            ok = false;
            break;
        }
        const qint64 read = input.read(buffer.data(), copyBufferSize);
        if (read < 0)
            ok = fail(titleReadFailed, detailReadFailed, sourcePath);
        else if (read == 0)
            break;
        else if (masked)
            whole.append(buffer.data(), static_cast<int>(read));
        else
            ok = writeEntry(entry, buffer.data(), read, sourcePath);
    }
    if (ok && masked) {
        const QByteArray text = ConfigPasswordMask::apply(whole);
        ok = writeEntry(entry, text.constData(), text.size(), sourcePath);
    }
    return closeEntry(entry, ok, sourcePath);
}

bool SupportArchive::openEntry(QuaZipFile& entry, QuaZipNewInfo& info, const QString& subject)
{
    info.setPermissions(entryPermissions);
    const bool opened = entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                   false, -MAX_WBITS, deflateMemoryLevel, Z_DEFAULT_STRATEGY);
    return opened || fail(titleWriteFailed, detailEntryFailed, subject);
}

bool SupportArchive::writeEntry(QuaZipFile& entry, const char* data, qint64 size, const QString& subject)
{
    entry.write(data, size);
    return entry.getZipError() == ZIP_OK || fail(titleWriteFailed, detailWriteFailed, subject);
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
