#include "SupportArchive.h"
#include "SupportArchiveFixture.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray driverConfig =
    "{\n    \"readers\": [\n        {\n            \"transport\": {\n"
    "                \"apiAddress\": \"https://cloud.example\",\n"
    "                \"login\": \"driver-17\",\n"
    "                \"password\": \"s3cr3t-Pa55\"\n            }\n        }\n    ]\n}\n";

// As root, file permissions do not apply; switching this thread's file-system user to "nobody" brings them
// back for the checks that need an unreadable or unwritable file.
class UnprivilegedFileAccess
{
public:
    UnprivilegedFileAccess()
    {
        if (geteuid() != 0)
            return;
        setfsgid(nobody);
        setfsuid(nobody);
        switched = true;
    }
    ~UnprivilegedFileAccess()
    {
        if (!switched)
            return;
        setfsuid(0);
        setfsgid(0);
    }

private:
    static constexpr uid_t nobody = 65534;
    bool switched = false;
};

QByteArray logText(int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "2026.12.14 05:55:34.123 [1a2b] I wsTransport: state working, readers 1, line " +
                QByteArray::number(i) + '\n';
    return text;
}

TEST(SupportArchive, WritesInfoConfigAndLogFilesOnly)
{
    SupportFolders folders;
    folders.addConfig(driverConfig);
    folders.addLog(QStringLiteral("driver.log"), logText(2000));
    folders.addLog(QStringLiteral("журнал.log"), "кириллица\n");
    folders.addLog(QStringLiteral(".hidden.log"), "hidden\n");
    QDir(folders.logs()).mkpath(QStringLiteral("old"));
    SupportFolders::writeFile(folders.logs() + QStringLiteral("/old/driver.log.1"), "old\n");

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written) << archive.errorDetail().toStdString();

    const auto entries = readArchive(folders.output());
    const auto names = entryNames(entries);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], QStringLiteral("info.txt"));
    EXPECT_EQ(names[1], QStringLiteral("Orvanta.cfg"));
    EXPECT_EQ(std::set<QString>(names.begin() + 2, names.end()),
              (std::set<QString>{QStringLiteral("logs/driver.log"), QStringLiteral("logs/журнал.log")}));
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.unixMode, 0100666u) << entry.name.toStdString();
        EXPECT_EQ(entry.method, Z_DEFLATED) << entry.name.toStdString();
        if (entry.name.startsWith(QStringLiteral("logs/"))) {
            QFile source(folders.logs() + '/' + entry.name.mid(5));
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            EXPECT_EQ(entry.data, source.readAll()) << entry.name.toStdString();
        }
    }
}

TEST(SupportArchive, OpensInStandardToolsWithCodePage866Names)
{
    SupportFolders folders;
    folders.addConfig(driverConfig);
    folders.addLog(QStringLiteral("журнал.log"), logText(100));
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
    folders.addLog(QStringLiteral("日誌.log"), logText(100));
    SupportArchive withForeignName(folders.profile(), folders.logs(),
                                   folders.out() + QStringLiteral("/2.zip"));
    ASSERT_EQ(withForeignName.write(), SupportArchive::Result::Written);

    const QString unzip = requireTool("unzip");
    const QString python = requireTool("python3");
    ASSERT_FALSE(unzip.isEmpty() || python.isEmpty());
    EXPECT_TRUE(runTool(unzip, {QStringLiteral("-tq"), folders.output()}).startsWith("No errors detected"));

    EXPECT_TRUE(runTool(unzip, {QStringLiteral("-tq"), folders.out() + QStringLiteral("/2.zip")})
                    .startsWith("No errors detected"));

    // zipfile reads names without the UTF-8 flag as code page 437, which gives back the raw bytes.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                                          "    utf8 = i.flag_bits & 0x800\n"
                                          "    print(i.filename.encode('utf-8' if utf8 else 'cp437').hex(),"
                                          " oct(i.external_attr >> 16), i.compress_type, utf8)\n");
    const QString listing =
        QString::fromUtf8(runTool(python, {QStringLiteral("-c"), script, folders.output()}));
    const QString logs = QLatin1String(QByteArray("logs/").toHex());
    const QString cp866Entries =
        QStringLiteral("%1 0o100666 8 0\n").arg(QLatin1String(QByteArray("Orvanta.cfg").toHex())) +
        QStringLiteral("%1 0o100666 8 0\n").arg(QLatin1String(QByteArray("info.txt").toHex())) +
        QStringLiteral("%1a6e3e0ada0ab2e6c6f67 0o100666 8 0\n").arg(logs);
    EXPECT_EQ(listing.toStdString(), cp866Entries.toStdString());
    // Code page 866 has no letters for this name: it is stored in UTF-8, flagged so.
    const QString withForeign = QString::fromUtf8(
        runTool(python, {QStringLiteral("-c"), script, folders.out() + QStringLiteral("/2.zip")}));
    EXPECT_EQ(
        withForeign.toStdString(),
        (cp866Entries + QStringLiteral("%1e697a5e8aa8c2e6c6f67 0o100666 8 2048\n").arg(logs)).toStdString());
}

TEST(SupportArchive, MasksThePasswordOnlyInTheArchivedConfig)
{
    // Hand-edited: a comment and a trailing comma, which strict JSON would not take.
    QByteArray config = "// edited by hand\n" + driverConfig;
    config.replace("\"s3cr3t-Pa55\"\n", "\"s3cr3t-Pa55\",\n");
    SupportFolders folders;
    folders.addConfig(config);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written);

    QByteArray expected = config;
    expected.replace("s3cr3t-Pa55", "***");
    const QByteArray archived = runTool(
        requireTool("unzip"), {QStringLiteral("-p"), folders.output(), QStringLiteral("Orvanta.cfg")});
    EXPECT_EQ(archived.toStdString(), expected.toStdString());
    QFile original(folders.profile() + QStringLiteral("/Orvanta.cfg"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), config);
}

TEST(SupportArchive, InfoDescribesTheMachineAndEntriesKeepFileTimes)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), "line\n");
    const QDateTime modified(QDate(2024, 3, 5), QTime(10, 20, 30));
    QFile log(folders.logs() + QStringLiteral("/driver.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadWrite));
    ASSERT_TRUE(log.setFileTime(modified, QFileDevice::FileModificationTime));
    log.close();

    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
    const auto entries = readArchive(folders.output());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].time, modified);
    EXPECT_GE(entries[0].time, before);
    EXPECT_LE(entries[0].time, QDateTime::currentDateTime().addSecs(2));

    const QString info = QString::fromUtf8(entries[0].data);
    const QString stamp = QStringLiteral("(\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d)");
    const QRegularExpression shape(QStringLiteral("^mgr version: 2\\.0\\.0\\.34\n"
                                                  "os:          (.*)\n"
                                                  "time:        %1\n"
                                                  "time \\(utc\\):  %1\n"
                                                  "host:        (.*)\n$")
                                       .arg(stamp));
    const auto match = shape.match(info);
    ASSERT_TRUE(match.hasMatch()) << info.toStdString();
    EXPECT_EQ(match.captured(1), QSysInfo::prettyProductName() + QStringLiteral(" (") +
                                     QSysInfo::currentCpuArchitecture() + ')');
    EXPECT_EQ(match.captured(4), QSysInfo::machineHostName());
    const QString format = QStringLiteral("yyyy.MM.dd hh:mm:ss");
    const QDateTime local = QDateTime::fromString(match.captured(2), format);
    QDateTime utc = QDateTime::fromString(match.captured(3), format);
    utc.setTimeSpec(Qt::UTC);
    EXPECT_LE(std::abs(local.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_LE(std::abs(utc.secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(SupportArchive, WithoutConfigAndLogsHoldsInfoOnly)
{
    SupportFolders folders;
    for (const QString& logs : {folders.logs(), folders.logs() + QStringLiteral("/missing")}) {
        SupportArchive archive(folders.profile(), logs, folders.output());
        ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
        EXPECT_EQ(entryNames(readArchive(folders.output())),
                  std::vector<QString>{QStringLiteral("info.txt")});
    }
}

TEST(SupportArchive, SavedAmongTheLogsLeavesItselfOut)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(50000));
    const QString output = folders.logs() + QStringLiteral("/OrvantaLogs.zip");
    SupportArchive archive(folders.profile(), folders.logs(), output);
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
    EXPECT_EQ(entryNames(readArchive(output)),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
}

TEST(SupportArchive, LogGrowingWhileCopiedEndsInAValidArchive)
{
    SupportFolders folders;
    const QByteArray initial = logText(100000);
    folders.addLog(QStringLiteral("driver.log"), initial);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QFile log(folders.logs() + QStringLiteral("/driver.log"));
        if (!log.open(QIODevice::Append))
            return;
        for (int i = 0; !stop && i < 20000; ++i) {
            log.write(logText(1));
            log.flush();
        }
    });
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    const auto result = archive.write();
    stop = true;
    writer.join();
    ASSERT_EQ(result, SupportArchive::Result::Written);
    const auto entries = readArchive(folders.output());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].data.startsWith(initial));
}

// Writes the archive on a worker thread. A writer still busy after a generous while is released (`release`
// opens the other side of a FIFO it waits on, and its thread is asked to stop) so that the test fails
// instead of hanging; `endedInTime` tells whether that was needed.
SupportArchive::Result writeWithDeadline(SupportArchive& archive, const std::function<void()>& release,
                                         bool& endedInTime)
{
    SupportArchive::Result result = SupportArchive::Result::Written;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = archive.write(); }));
    thread->start();
    endedInTime = thread->wait(60000);
    if (!endedInTime) {
        thread->requestInterruption();
        release();
        thread->wait();
    }
    return result;
}

// Opens the reading side of a FIFO that a writer waits on and reads it empty, so that the writer goes on.
void drainFifo(const QByteArray& fifo)
{
    const int descriptor = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0)
        return;
    ::fcntl(descriptor, F_SETFL, O_RDONLY);
    std::array<char, 4096> buffer;
    while (::read(descriptor, buffer.data(), buffer.size()) > 0) {
    }
    ::close(descriptor);
}

// Something other than a file where the configuration or a log is looked for: a FIFO would block its
// reader for ever, a device like /dev/zero would never end.
struct OddEntry
{
    const char* name;
    std::function<void(const SupportFolders&, const QByteArray& path, const QByteArray& fifo)> make;
};

const OddEntry oddEntries[] = {
    {"LinkToFifo",
     [](const SupportFolders&, const QByteArray& path, const QByteArray& fifo) {
         ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
         ASSERT_EQ(::symlink(fifo.constData(), path.constData()), 0);
     }},
    {"LinkToDevZero", [](const SupportFolders&, const QByteArray& path,
                         const QByteArray&) { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); }},
    {"Fifo", [](const SupportFolders&, const QByteArray& path,
                const QByteArray&) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }},
    {"DanglingLink",
     [](const SupportFolders& f, const QByteArray& path, const QByteArray&) {
         ASSERT_EQ(
             ::symlink(QFile::encodeName(f.out() + QStringLiteral("/missing")).constData(), path.constData()),
             0);
     }},
    {"LinkToFolder",
     [](const SupportFolders& f, const QByteArray& path, const QByteArray&) {
         ASSERT_EQ(::symlink(QFile::encodeName(f.out()).constData(), path.constData()), 0);
     }},
};

void PrintTo(const OddEntry& odd, std::ostream* out)
{
    *out << odd.name;
}

class SupportArchiveOddEntry : public testing::TestWithParam<std::tuple<bool, OddEntry>>
{};

TEST_P(SupportArchiveOddEntry, IsLeftOutWithoutWaitingOrEndlessReading)
{
    const auto& [asConfig, odd] = GetParam();
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    const QByteArray path = QFile::encodeName(asConfig ? folders.profile() + QStringLiteral("/Orvanta.cfg")
                                                       : folders.logs() + QStringLiteral("/odd.log"));
    const QByteArray fifo = QFile::encodeName(folders.out() + QStringLiteral("/fifo"));
    ASSERT_NO_FATAL_FAILURE(odd.make(folders, path, fifo));

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    bool endedInTime = false;
    const auto result = writeWithDeadline(
        archive,
        [&] {
            endFifo(fifo);
            endFifo(path);
        },
        endedInTime);
    EXPECT_TRUE(endedInTime);
    ASSERT_EQ(result, SupportArchive::Result::Written) << archive.errorDetail().toStdString();
    EXPECT_EQ(entryNames(readArchive(folders.output())),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveOddEntry,
                         testing::Combine(testing::Bool(), testing::ValuesIn(oddEntries)),
                         [](const testing::TestParamInfo<std::tuple<bool, OddEntry>>& info) {
                             return std::string(std::get<0>(info.param) ? "Config" : "Log") +
                                    std::get<1>(info.param).name;
                         });

TEST(SupportArchive, ArchivePathThatIsAFifoFailsWithoutWaiting)
{
    SupportFolders folders;
    const QByteArray fifo = QFile::encodeName(folders.output());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    bool endedInTime = false;
    std::thread drain;
    const auto result = writeWithDeadline(
        archive, [&] { drain = std::thread([&] { drainFifo(fifo); }); }, endedInTime);
    if (drain.joinable())
        drain.join();
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(result, SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorDetail(), QStringLiteral("Не удалось создать файл: ") + folders.output());
    struct stat status = {};
    EXPECT_TRUE(::stat(fifo.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) << "not ours to remove";
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// The archive takes the place of a link at its path; the file that the link leads to is not written.
TEST(SupportArchive, ArchivePathThatIsALinkReplacesTheLinkNotItsTarget)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    const QString victim = folders.out() + QStringLiteral("/victim.txt");
    SupportFolders::writeFile(victim, "the user's own text\n");
    ASSERT_TRUE(QFile::link(victim, folders.output()));

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written) << archive.errorDetail().toStdString();
    EXPECT_EQ(contentOf(victim), "the user's own text\n");
    EXPECT_FALSE(QFileInfo(folders.output()).isSymLink());
    EXPECT_EQ(entryNames(readArchive(folders.output())),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
    EXPECT_EQ(filesIn(folders.out()),
              (QStringList{QStringLiteral("OrvantaLogs.zip"), QStringLiteral("victim.txt")}));
}

// A new archive gets the permissions that any new file gets from the user's umask.
TEST(SupportArchive, ArchiveHasTheModeOfANewFile)
{
    SupportFolders folders;
    for (const mode_t mask : {022, 077}) {
        const mode_t saved = ::umask(mask);
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        const auto result = archive.write();
        ::umask(saved);
        ASSERT_EQ(result, SupportArchive::Result::Written);
        struct stat status = {};
        ASSERT_EQ(::stat(QFile::encodeName(folders.output()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    }
}

// Names as the driver's file system holds them: bytes that are not UTF-8 (also overlong forms, surrogates and
// cut sequences) are shown as %XX, names that code page 866 cannot hold keep their letters, and names that
// would come out alike in the archive get a number.
TEST(SupportArchive, EveryLogIsArchivedUnderAName)
{
    SupportFolders folders;
    const std::map<QByteArray, QByteArray> logs = {{"журнал\xff.log", "not UTF-8\n"},
                                                   {"журнал%FF.log", "percent\n"},
                                                   {"\xC0\xAF.log", "overlong slash\n"},
                                                   {"\xED\xA0\x80.log", "surrogate\n"},
                                                   {"\xE6\x97.log", "cut short\n"},
                                                   {"日.log", "sun\n"},
                                                   {"月.log", "moon\n"}};
    // Made by their bytes: a name that is not UTF-8 would not survive a QString.
    for (const auto& [name, data] : logs) {
        const int file = ::open((QFile::encodeName(folders.logs()) + '/' + name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, data.constData(), data.size()), data.size());
        ::close(file);
    }

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
    std::map<QString, QByteArray> archived;
    for (const auto& entry : readArchive(folders.output()))
        archived[entry.name] = entry.data;
    const std::vector<QString> expectedNames = {
        QStringLiteral("info.txt"),
        QStringLiteral("logs/%C0%AF.log"),
        QStringLiteral("logs/%E6%97.log"),
        QStringLiteral("logs/%ED%A0%80.log"),
        QStringLiteral("logs/журнал%FF (2).log"),
        QStringLiteral("logs/журнал%FF.log"),
        QStringLiteral("logs/日.log"),
        QStringLiteral("logs/月.log"),
    };
    std::vector<QString> names;
    std::multiset<QByteArray> contents;
    for (const auto& [name, data] : archived) {
        names.push_back(name);
        if (name != QStringLiteral("info.txt"))
            contents.insert(data);
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(contents, (std::multiset<QByteArray>{"not UTF-8\n", "percent\n", "overlong slash\n",
                                                   "surrogate\n", "cut short\n", "sun\n", "moon\n"}));
}

// Far more logs than the driver keeps, in number or in size, are not archived: the writer would be busy for
// hours, and the archive would outgrow a zip file without its 64-bit extension.
TEST(SupportArchive, LogsBeyondTheBoundsAreRefused)
{
    const QByteArray error = "Не удалось прочитать файл: ";
    {
        SupportFolders folders;
        const QByteArray logs = QFile::encodeName(folders.logs());
        for (int i = 0; i < 10001; ++i) {
            const int file = ::open(logs + "/" + QByteArray::number(i) + ".log", O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        EXPECT_EQ(archive.write(), SupportArchive::Result::Failed);
        EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка чтения файла"));
        EXPECT_TRUE(archive.errorDetail().startsWith(QString::fromUtf8(error + logs + '/')));
        EXPECT_FALSE(QFileInfo::exists(folders.output()));
    }
    {
        SupportFolders folders;
        folders.addLog(QStringLiteral("driver.log"), logText(10));
        const QString huge = folders.logs() + QStringLiteral("/huge.log");
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize((qint64{2} << 30) + 1));
        sparse.close();
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        EXPECT_EQ(archive.write(), SupportArchive::Result::Failed);
        EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка чтения файла"));
        EXPECT_EQ(archive.errorDetail(), QString::fromUtf8(error) + huge);
        EXPECT_FALSE(QFileInfo::exists(folders.output()));
    }
}

// Where a failing archive is written from and to, and the path that its message must name.
struct FailureSetup
{
    QString logs;
    QString output;
    QString subject;
};

struct FailureCase
{
    const char* name;
    std::function<FailureSetup(const SupportFolders&)> prepare;
    bool needsPermissions;
    const char* title;
    const char* detail;
};

void PrintTo(const FailureCase& failureCase, std::ostream* out)
{
    *out << failureCase.name;
}

class SupportArchiveFailure : public testing::TestWithParam<FailureCase>
{};

// Files that the unprivileged user must not reach are made after the fixture was opened to everyone.
void makeProbe(const SupportFolders& folders, QString& probe)
{
    folders.openToEveryone();
    probe = folders.out() + QStringLiteral("/probe");
    SupportFolders::writeFile(probe, "");
    QFile::setPermissions(probe, {});
}

TEST_P(SupportArchiveFailure, ReportsTheFileAndLeavesNoArchive)
{
    SupportFolders folders;
    folders.addConfig(driverConfig);
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    QString probe;
    makeProbe(folders, probe);
    const FailureSetup setup = GetParam().prepare(folders);

    UnprivilegedFileAccess access;
    if (GetParam().needsPermissions && QFile(probe).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "file permissions do not apply to this user";
    SupportArchive archive(folders.profile(), setup.logs, setup.output);
    EXPECT_EQ(archive.write(), SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorTitle().toStdString(), GetParam().title);
    EXPECT_EQ(archive.errorDetail().toStdString(), GetParam().detail + setup.subject.toStdString());
    EXPECT_FALSE(QFileInfo::exists(setup.output));
}

const FailureCase failureCases[] = {
    {"OutputFolderMissing",
     [](const SupportFolders& f) {
         const QString output = f.out() + QStringLiteral("/missing/OrvantaLogs.zip");
         return FailureSetup{f.logs(), output, output};
     },
     false, "Не удалось создать файл", "Не удалось создать файл: "},
    {"OutputFolderNotWritable",
     [](const SupportFolders& f) {
         const QString folder = f.out() + QStringLiteral("/readonly");
         QDir().mkpath(folder);
         QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther);
         const QString output = folder + QStringLiteral("/OrvantaLogs.zip");
         return FailureSetup{f.logs(), output, output};
     },
     true, "Не удалось создать файл", "Не удалось создать файл: "},
    {"UnreadableLog",
     [](const SupportFolders& f) {
         const QString log = f.logs() + QStringLiteral("/locked.log");
         SupportFolders::writeFile(log, "locked\n");
         QFile::setPermissions(log, QFileDevice::WriteOwner);
         return FailureSetup{f.logs(), f.output(), log};
     },
     true, "Не удалось открыть файл", "Не удалось открыть файл: "},
    {"UnlistableLogsFolder",
     [](const SupportFolders& f) {
         const QString logs = f.out() + QStringLiteral("/locked");
         QDir().mkpath(logs);
         SupportFolders::writeFile(logs + QStringLiteral("/driver.log"), "line\n");
         QFile::setPermissions(logs, QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner); // not even its owner lists it
         return FailureSetup{logs, f.output(), logs};
     },
     true, "Не удалось открыть файл", "Не удалось открыть файл: "},
};

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SupportArchive, FileThatCannotBeOpenedIsNotRemoved)
{
    SupportFolders folders;
    QString probe;
    makeProbe(folders, probe);
    SupportFolders::writeFile(folders.output(), "the user's own file");
    QFile::setPermissions(folders.output(), QFileDevice::ReadOwner | QFileDevice::ReadOther);

    UnprivilegedFileAccess access;
    if (QFile(probe).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "file permissions do not apply to this user";
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    EXPECT_EQ(archive.write(), SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorTitle(), QStringLiteral("Не удалось создать файл"));
    QFile kept(folders.output());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's own file");
}

// A full disk is simulated with a file size limit: writes past it fail with EFBIG. An archive saved there
// before stays as it was; nothing of the new one is left.
class SupportArchiveWriteError : public testing::TestWithParam<bool>
{};

TEST_P(SupportArchiveWriteError, ReportsTheLogAndKeepsWhatWasThere)
{
    const bool archiveExisted = GetParam();
    SupportFolders folders;
    QByteArray noise(1 << 20, '\0');
    QRandomGenerator(17).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    folders.addLog(QStringLiteral("driver.log"), noise);
    if (archiveExisted)
        SupportFolders::writeFile(folders.output(), "the archive saved before");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    const auto result = archive.write();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(result, SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка записи архива"));
    EXPECT_EQ(archive.errorDetail(), QStringLiteral("Не удалось записать файл в архив: ") + folders.logs() +
                                         QStringLiteral("/driver.log"));
    if (archiveExisted) {
        EXPECT_EQ(contentOf(folders.output()), "the archive saved before");
        EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
    } else {
        EXPECT_EQ(filesIn(folders.out()), QStringList{});
    }
}

INSTANTIATE_TEST_SUITE_P(ArchiveExisted, SupportArchiveWriteError, testing::Bool());

TEST(SupportArchive, StopsWhenItsThreadIsInterrupted)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result = SupportArchive::Result::Written;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = archive.write(); }));
    thread->start();
    thread->requestInterruption();
    ASSERT_TRUE(thread->wait(30000));
    EXPECT_EQ(result, SupportArchive::Result::Interrupted);
    EXPECT_EQ(filesIn(folders.out()), QStringList{});
}

} // namespace
