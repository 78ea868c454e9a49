// SupportArchive: writes the zip file for support: machine description, driver configuration, log files.
#pragma once

#include <QString>
#include <sys/stat.h>

class QFile;
class QuaZip;
class QuaZipFile;
class QuaZipNewInfo;
class ReplacingFile;

class SupportArchive
{
public:
    enum class Result
    {
        Written,
        Failed,     // errorTitle() and errorDetail() say why
        Interrupted // the writing thread was asked to stop
    };

    SupportArchive(const QString& profilePath, const QString& logsPath, const QString& outputFile);

    // Writes the whole archive. Unless the result is Written, nothing of the archive is left on disk and a
    // file that was at its path before is kept as it was, but where it had to be written in place.
    Result write();

    const QString& errorTitle() const { return title; }
    const QString& errorDetail() const { return detail; }

    // The text of "info.txt": the panel's version, the system, the local and UTC time and the host name.
    static QByteArray machineDescription();

private:
    enum class Content
    {
        AsIs,
        PasswordsMasked
    };

    const QString profilePath;
    const QString logsPath;
    const QString outputFile;
    QString title;
    QString detail;
    bool interrupted = false;

    bool writeEntries(QuaZip& zip, const ReplacingFile& archive);
    bool writeInfo(QuaZip& zip);
    bool copyConfig(QuaZip& zip);
    bool copyLogs(QuaZip& zip, const ReplacingFile& archive);
    bool copyFile(QuaZip& zip, QFile& input, const struct stat& status, const QString& entryName,
                  const QString& sourcePath, Content content);
    bool openEntry(QuaZipFile& entry, QuaZipNewInfo& info, qint64 size, const QString& subject);
    bool writeEntry(QuaZipFile& entry, const char* data, qint64 size, const QString& subject);
    bool closeEntry(QuaZipFile& entry, bool ok, const QString& subject);
    bool fail(const char* errorTitle, const char* errorDetail, const QString& subject);
    bool interruptionRequested();
};
