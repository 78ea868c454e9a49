// Temporary profile, logs and output folders for the support archive tests, and readers of the result.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

struct ArchiveEntry
{
    QString name;
    QByteArray data;
    quint32 unixMode;
    quint16 method;
    QDateTime time;
};

// Reads every entry back with QuaZip, names decoded from code page 866, in the order of the archive.
inline std::vector<ArchiveEntry> readArchive(const QString& path)
{
    std::vector<ArchiveEntry> entries;
    QuaZip zip(path);
    zip.setFileNameCodec("IBM866");
    if (!zip.open(QuaZip::mdUnzip)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return entries;
    }
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QuaZipFile entry(&zip);
        entry.open(QIODevice::ReadOnly);
        entries.push_back({info.name, entry.readAll(), info.externalAttr >> 16, info.method, info.dateTime});
        entry.close();
        EXPECT_EQ(entry.getZipError(), UNZ_OK) << "CRC or data error in " << info.name.toStdString();
    }
    return entries;
}

inline std::vector<QString> entryNames(const std::vector<ArchiveEntry>& entries)
{
    std::vector<QString> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Bytes that do not compress, the same for the same seed.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, '\0');
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Runs an external program and returns its standard output; the test fails if it does not start, crashes or
// exits with other than 0. How long the program takes depends on the machine and its load, so it is waited
// for without a bound of its own: ctest's per-test timeout is the bound.
inline QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        ADD_FAILURE() << program.toStdString() << " did not run: " << process.errorString().toStdString();
    else if (process.exitStatus() != QProcess::NormalExit)
        ADD_FAILURE() << program.toStdString()
                      << " crashed: " << process.readAllStandardError().toStdString();
    else if (process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " exited with " << process.exitCode() << ": "
                      << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

inline QString requireTool(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    EXPECT_FALSE(path.isEmpty()) << name << " is not installed";
    return path;
}

// Opens the writing side of a FIFO that a reader waits on and closes it again: the reader sees its end.
inline void endFifo(const QByteArray& fifo)
{
    const int descriptor = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (descriptor >= 0)
        ::close(descriptor);
}

// As root, file permissions do not apply; switching this thread's file-system user and group to others, and
// dropping root's supplementary groups, brings them back for the checks that need them. The system call, not
// the C library's setgroups, which would change the groups of every thread. For any other user nothing
// changes.
class FileAccessAs
{
public:
    FileAccessAs(uid_t user, gid_t group)
    {
        if (geteuid() != 0)
            return;
        rootGroups.resize(static_cast<size_t>(getgroups(0, nullptr)));
        rootGroups.resize(
            static_cast<size_t>(getgroups(static_cast<int>(rootGroups.size()), rootGroups.data())));
        EXPECT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0) << strerror(errno);
        setfsgid(group);
        setfsuid(user);
        switched = true;
    }
    ~FileAccessAs()
    {
        if (!switched)
            return;
        setfsuid(0);
        setfsgid(0);
        ::syscall(SYS_setgroups, rootGroups.size(), rootGroups.data());
    }
    FileAccessAs(const FileAccessAs&) = delete;
    FileAccessAs& operator=(const FileAccessAs&) = delete;

private:
    bool switched = false;
    std::vector<gid_t> rootGroups;
};

constexpr uid_t nobody = 65534;

// "nobody", for the checks that need an unreadable or unwritable file.
class UnprivilegedFileAccess : public FileAccessAs
{
public:
    UnprivilegedFileAccess() : FileAccessAs(nobody, nobody) {}
};

inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

class SupportFolders
{
public:
    SupportFolders()
    {
        EXPECT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("profile"));
        QDir(root.path()).mkpath(QStringLiteral("logs"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
    }
    ~SupportFolders()
    {
        // A folder that a test locked is opened again for its owner, so that it can be removed.
        const auto ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        for (const QString& dir : {profile(), logs(), out()})
            for (const QFileInfo& sub :
                 QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
                QFile::setPermissions(sub.filePath(), sub.permissions() | ownerAll);
    }
    SupportFolders(const SupportFolders&) = delete;
    SupportFolders& operator=(const SupportFolders&) = delete;

    QString profile() const { return root.filePath(QStringLiteral("profile")); }
    QString logs() const { return root.filePath(QStringLiteral("logs")); }
    QString out() const { return root.filePath(QStringLiteral("out")); }
    QString output() const { return root.filePath(QStringLiteral("out/OrvantaLogs.zip")); }

    // A file that could not be written fails the test, which may go on: the archive only lacks the file.
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        EXPECT_EQ(file.write(data), data.size()) << path.toStdString();
    }

    void addLog(const QString& name, const QByteArray& data) const { writeFile(logs() + '/' + name, data); }
    void addConfig(const QByteArray& data) const
    {
        writeFile(profile() + QStringLiteral("/Orvanta.cfg"), data);
    }

    // Lets a user other than the owner into every folder of the fixture.
    void openToEveryone() const
    {
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString& dir : {root.path(), profile(), logs(), out()})
            QFile::setPermissions(dir, all);
    }

private:
    QTemporaryDir root;
};
