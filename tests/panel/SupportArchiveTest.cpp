#include "SupportArchive.h"
#include "FileSystemFault.h"
#include "SupportArchiveFixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray driverConfig =
    "{\n    \"readers\": [\n        {\n            \"transport\": {\n"
    "                \"apiAddress\": \"https://cloud.example\",\n"
    "                \"login\": \"driver-17\",\n"
    "                \"password\": \"s3cr3t-Pa55\"\n            }\n        }\n    ]\n}\n";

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

// Saved among the logs, the archive leaves out itself and the file at its path that it replaces, whatever its
// name and however the path names the folder.
TEST(SupportArchive, SavedAmongTheLogsLeavesItselfAndTheFileItReplacesOut)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(50000));
    const std::vector<QString> expected{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")};
    for (const QString& name : {QStringLiteral("OrvantaLogs.zip"), QStringLiteral("support.log")}) {
        const QString output = folders.logs() + '/' + name;
        const QString sameOutput = folders.out() + QStringLiteral("/../logs/") + name;
        for (const QString& path : {output, output, sameOutput}) {
            SupportArchive archive(folders.profile(), folders.logs(), path);
            ASSERT_EQ(archive.write(), SupportArchive::Result::Written);
            EXPECT_EQ(entryNames(readArchive(output)), expected) << path.toStdString();
        }
        ASSERT_TRUE(QFile::remove(output));
    }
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

// The archive takes the place of a link at its path; the file that the link leads to is not written, and the
// archive is no more open to others than that file.
TEST(SupportArchive, ArchivePathThatIsALinkReplacesTheLinkNotItsTarget)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    const QString victim = folders.out() + QStringLiteral("/victim.txt");
    SupportFolders::writeFile(victim, "the user's own text\n");
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(victim, folders.output()));

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written) << archive.errorDetail().toStdString();
    EXPECT_EQ(contentOf(victim), "the user's own text\n");
    EXPECT_FALSE(QFileInfo(folders.output()).isSymLink());
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(folders.output()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0177, 0u) << std::oct << status.st_mode;
    EXPECT_EQ(entryNames(readArchive(folders.output())),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
    EXPECT_EQ(filesIn(folders.out()),
              (QStringList{QStringLiteral("OrvantaLogs.zip"), QStringLiteral("victim.txt")}));
}

// The mode of the archive written with the given umask; none when it was not written.
mode_t modeOfArchiveWrittenUnder(mode_t mask, const SupportFolders& folders)
{
    const mode_t saved = ::umask(mask);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    const auto result = archive.write();
    ::umask(saved);
    struct stat status = {};
    if (result != SupportArchive::Result::Written ||
        ::stat(QFile::encodeName(folders.output()).constData(), &status) != 0)
        return static_cast<mode_t>(-1);
    return status.st_mode & 0777;
}

// A new archive gets the permissions that any new file gets from the user's umask.
TEST(SupportArchive, ArchiveHasTheModeOfANewFile)
{
    SupportFolders folders;
    for (const mode_t mask : {022, 077}) {
        QFile::remove(folders.output());
        EXPECT_EQ(modeOfArchiveWrittenUnder(mask, folders), 0666 & ~mask);
    }
}

// An archive saved over an earlier one keeps that file's mode, tighter or looser than the umask would make
// it, so that a file kept from others stays so.
TEST(SupportArchive, ReplacedArchiveKeepsTheModeOfTheFileItReplaces)
{
    SupportFolders folders;
    const std::pair<mode_t, mode_t> rows[] = {
        {022, 0600}, {022, 0640}, {022, 0660}, {077, 0644}, {002, 0604}};
    for (const auto& [mask, mode] : rows) {
        SupportFolders::writeFile(folders.output(), "the archive saved before");
        ASSERT_EQ(::chmod(QFile::encodeName(folders.output()).constData(), mode), 0);
        EXPECT_EQ(modeOfArchiveWrittenUnder(mask, folders), mode) << "umask " << std::oct << mask;
        EXPECT_EQ(entryNames(readArchive(folders.output())),
                  std::vector<QString>{QStringLiteral("info.txt")});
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

// Far more log files than the driver keeps are not archived: the writer would be busy for hours.
TEST(SupportArchive, MoreLogFilesThanTheBoundAreRefused)
{
    const QByteArray error = "Не удалось прочитать файл: ";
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

// A log of zeros that takes no disk, however large.
bool addSparseLog(const SupportFolders& folders, const QString& name, qint64 size)
{
    QFile sparse(folders.logs() + '/' + name);
    return sparse.open(QIODevice::WriteOnly) && sparse.resize(size);
}

// Logs of any size are archived. An entry beyond 4 GiB needs the zip format's 64-bit extension, which the
// archive gets only where an entry needs it: the other entries keep the headers that every unzip tool reads.
// A sparse file of zeros costs no disk and compresses to a few MiB.
TEST(SupportArchive, LogBeyond4GiBIsArchivedWithTheZip64Extension)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    const qint64 hugeSize = (qint64{4} << 30) + 12345;
    ASSERT_TRUE(addSparseLog(folders, QStringLiteral("huge.log"), hugeSize));
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(archive.write(), SupportArchive::Result::Written) << archive.errorDetail().toStdString();

    const QString unzip = requireTool("unzip");
    const QString python = requireTool("python3");
    ASSERT_FALSE(unzip.isEmpty() || python.isEmpty());
    EXPECT_TRUE(runTool(unzip, {QStringLiteral("-tq"), folders.output()}).startsWith("No errors detected"));
    // unzip checks every byte. zipfile reads the small entries and the start of the large one (reading all of
    // it again would double the time for nothing more), and the sizes in each entry's local header, which a
    // reader that streams the archive goes by, are read by hand: with the extension they are in its extra
    // field.
    const QString script = QStringLiteral(
        "import struct, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "f = open(sys.argv[1], 'rb')\n"
        "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
        "    if i.file_size < 1 << 20:\n"
        "        z.read(i)\n"
        "    else:\n"
        "        with z.open(i) as entry:\n"
        "            assert entry.read(1 << 20) == bytes(1 << 20)\n"
        "    f.seek(i.header_offset)\n"
        "    head = struct.unpack('<IHHHHHIIIHH', f.read(30))\n"
        "    version, compressed, size = head[1], head[7], head[8]\n"
        "    f.seek(head[9], 1)\n"
        "    extra = f.read(head[10])\n"
        "    while size == 0xFFFFFFFF and extra:\n"
        "        kind, length = struct.unpack('<HH', extra[:4])\n"
        "        if kind == 1:\n"
        "            size, compressed = struct.unpack('<QQ', extra[4:20])\n"
        "        extra = extra[4 + length:]\n"
        "    print(i.filename, i.extract_version, version, size == i.file_size and"
        " compressed == i.compress_size, i.file_size if i.filename.startswith('logs/') else '')\n");
    const QString listing =
        QString::fromUtf8(runTool(python, {QStringLiteral("-c"), script, folders.output()}));
    EXPECT_EQ(listing.toStdString(), QStringLiteral("info.txt 20 20 True \n"
                                                    "logs/driver.log 20 20 True %1\n"
                                                    "logs/huge.log 45 45 True %2\n")
                                         .arg(logText(10).size())
                                         .arg(hugeSize)
                                         .toStdString());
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

// Where the user may write the archive but not its folder, no file can be made beside it: the archive is
// written in place, into the same file, as it always could be. A link there cannot be replaced and is not
// written through. A failure then cannot remove the file, so it is left empty: no part of an archive stays.
TEST(SupportArchive, IsWrittenInPlaceWhereNoFileCanBeMadeBesideIt)
{
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(10));
    QString probe;
    makeProbe(folders, probe);
    const QString folder = folders.out() + QStringLiteral("/readonly");
    const QString output = folder + QStringLiteral("/OrvantaLogs.zip");
    const QString link = folder + QStringLiteral("/link.zip");
    const QString victim = folders.out() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& file : {output, victim}) {
        SupportFolders::writeFile(file, "the user's own text\n");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    }
    ASSERT_TRUE(QFile::link(victim, link));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &before), 0);
    const QStringList folderFiles{QStringLiteral("link.zip"), QStringLiteral("OrvantaLogs.zip")};

    UnprivilegedFileAccess access;
    if (QFile(probe).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "file permissions do not apply to this user";
    SupportArchive inPlace(folders.profile(), folders.logs(), output);
    ASSERT_EQ(inPlace.write(), SupportArchive::Result::Written) << inPlace.errorDetail().toStdString();
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0666u);
    EXPECT_EQ(entryNames(readArchive(output)),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
    EXPECT_EQ(filesIn(folder), folderFiles);

    SupportArchive throughLink(folders.profile(), folders.logs(), link);
    EXPECT_EQ(throughLink.write(), SupportArchive::Result::Failed);
    EXPECT_EQ(throughLink.errorDetail(), QStringLiteral("Не удалось создать файл: ") + link);
    EXPECT_EQ(contentOf(victim), "the user's own text\n");

    SupportFolders::writeFile(folders.logs() + QStringLiteral("/locked.log"), "locked\n");
    QFile::setPermissions(folders.logs() + QStringLiteral("/locked.log"), QFileDevice::WriteOwner);
    SupportArchive failing(folders.profile(), folders.logs(), output);
    EXPECT_EQ(failing.write(), SupportArchive::Result::Failed);
    EXPECT_EQ(failing.errorTitle(), QStringLiteral("Не удалось открыть файл"));
    EXPECT_EQ(contentOf(output), QByteArray());
    EXPECT_EQ(filesIn(folder), folderFiles);
}

const QByteArray savedBefore = "the archive saved before";

// The output folder holds the archive saved there before, unchanged, when there was one, and nothing else.
void expectOnlyWhatWasThere(const SupportFolders& folders, bool archiveExisted)
{
    if (archiveExisted) {
        EXPECT_EQ(contentOf(folders.output()), savedBefore);
        EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
    } else {
        EXPECT_EQ(filesIn(folders.out()), QStringList{});
    }
}

// A save killed while it writes (SIGKILL, the end of the session) leaves nothing in the folder, and an
// archive saved there before stays. The log is a sparse file of zeros that would take many seconds to
// archive.
class SupportArchiveKilled : public testing::TestWithParam<bool>
{};

// The path of a file in that folder, named or not, that the process holds open and has written to; empty when
// it holds none. A file without a name shows as "<folder>/#<inode> (deleted)".
QByteArray fileWrittenInto(pid_t process, const QByteArray& folder)
{
    const QByteArray descriptors = "/proc/" + QByteArray::number(process) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(descriptors.constData()), &::closedir);
    if (!list)
        return {};
    while (const dirent* entry = ::readdir(list.get())) {
        const QByteArray descriptor = descriptors + '/' + entry->d_name;
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(descriptor.constData(), target.data(), target.size() - 1);
        const QByteArray path(target.data(), static_cast<int>(qMax<ssize_t>(length, 0)));
        struct stat status = {};
        if (path.startsWith(folder + '/') && ::stat(descriptor.constData(), &status) == 0 &&
            status.st_size > 0)
            return path;
    }
    return {};
}

TEST_P(SupportArchiveKilled, LeavesNothingBehind)
{
    const bool archiveExisted = GetParam();
    SupportFolders folders;
    ASSERT_TRUE(addSparseLog(folders, QStringLiteral("driver.log"), qint64{8} << 30));
    if (archiveExisted)
        SupportFolders::writeFile(folders.output(), savedBefore);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        archive.write();
        ::_exit(0);
    }
    const QByteArray out = QFile::encodeName(folders.out());
    int status = 0;
    while (fileWrittenInto(child, out).isEmpty() && ::waitpid(child, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the save ended before it could be killed";
    expectOnlyWhatWasThere(folders, archiveExisted);
}

INSTANTIATE_TEST_SUITE_P(ArchiveExisted, SupportArchiveKilled, testing::Bool());

// The archive is written into a file without a name where the file system makes one, into a hidden file
// beside the chosen one where it does not; either is gone once the save stops.
class SupportArchiveWritingFile : public testing::TestWithParam<bool>
{};

TEST_P(SupportArchiveWritingFile, IsUnnamedWhereTheFileSystemMakesOne)
{
    const bool unnamedFiles = GetParam();
    SupportFolders folders;
    ASSERT_TRUE(addSparseLog(folders, QStringLiteral("driver.log"), qint64{8} << 30));
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result = SupportArchive::Result::Written;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto fault = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        result = archive.write();
    }));
    thread->start();
    const QByteArray out = QFile::encodeName(folders.out());
    QByteArray written;
    while ((written = fileWrittenInto(::getpid(), out)).isEmpty() && !thread->isFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread->requestInterruption();
    ASSERT_TRUE(thread->wait(60000));
    EXPECT_EQ(result, SupportArchive::Result::Interrupted);
    const QRegularExpression expected(unnamedFiles ? QStringLiteral("^/#\\d+ \\(deleted\\)$")
                                                   : QStringLiteral("^/\\.OrvantaLogs-[0-9a-f]+\\.part$"));
    EXPECT_TRUE(expected.match(QFile::decodeName(written.mid(out.size()))).hasMatch())
        << written.toStdString();
    EXPECT_EQ(filesIn(folders.out()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(UnnamedFiles, SupportArchiveWritingFile, testing::Bool());

// A full disk is simulated with a file size limit: writes past it fail with EFBIG. An archive saved there
// before stays as it was; nothing of the new one is left.
// Each with an archive saved there before or not, and on a file system that makes files without a name or
// not.
class SupportArchiveWriteError : public testing::TestWithParam<std::tuple<bool, bool>>
{};

// Runs `write` under a limit of the files the process writes; writes beyond it fail with EFBIG.
SupportArchive::Result writeWithFileSizeLimit(SupportArchive& archive, rlim_t limit)
{
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
    const auto result = archive.write();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    return result;
}

TEST_P(SupportArchiveWriteError, ReportsTheLogAndKeepsWhatWasThere)
{
    const auto [archiveExisted, unnamedFiles] = GetParam();
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), noise(1 << 20, 17));
    if (archiveExisted)
        SupportFolders::writeFile(folders.output(), savedBefore);

    auto fault = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    const auto result = writeWithFileSizeLimit(archive, 256 * 1024);
    fault.reset();

    EXPECT_EQ(result, SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка записи архива"));
    EXPECT_EQ(archive.errorDetail(), QStringLiteral("Не удалось записать файл в архив: ") + folders.logs() +
                                         QStringLiteral("/driver.log"));
    expectOnlyWhatWasThere(folders, archiveExisted);
}

// "OverAnArchive", "WithoutUnnamedFiles", both, or neither ("New").
std::string writeCaseName(bool archiveExisted, bool unnamedFiles)
{
    const std::string name =
        std::string(archiveExisted ? "OverAnArchive" : "") + (unnamedFiles ? "" : "WithoutUnnamedFiles");
    return name.empty() ? "New" : name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveWriteError, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return writeCaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

// A full disk with delayed allocation or a quota on a network file system reports a write only when the file
// is flushed or brought to the disk, after every write seemed to succeed. The archive then does not take the
// chosen name: an archive saved there before stays, and nothing of the new one is left.
enum class LateError
{
    AtFlush, // the last bytes, held in the file's buffer, do not fit under the file size limit
    AtSync
};

class SupportArchiveLateWriteError : public testing::TestWithParam<std::tuple<LateError, bool, bool>>
{};

TEST_P(SupportArchiveLateWriteError, KeepsWhatWasThere)
{
    const auto [lateError, archiveExisted, unnamedFiles] = GetParam();
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), logText(1000));
    // The same archive written elsewhere tells its size; the limit cuts into its central directory, the
    // last thing written.
    const QString elsewhere = folders.profile() + QStringLiteral("/size.zip");
    SupportArchive sizing(folders.profile(), folders.logs(), elsewhere);
    ASSERT_EQ(sizing.write(), SupportArchive::Result::Written);
    const qint64 size = QFileInfo(elsewhere).size();
    ASSERT_TRUE(QFile::remove(elsewhere));
    if (archiveExisted)
        SupportFolders::writeFile(folders.output(), savedBefore);

    auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result;
    if (lateError == LateError::AtFlush) {
        result = writeWithFileSizeLimit(archive, static_cast<rlim_t>(size - 32));
    } else {
        FileSystemFault fault(FileSystemFault::Kind::FsyncFails);
        result = archive.write();
    }
    EXPECT_EQ(result, SupportArchive::Result::Failed);
    EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка записи архива"));
    EXPECT_EQ(archive.errorDetail(), QStringLiteral("Не удалось создать файл: ") + folders.output());
    expectOnlyWhatWasThere(folders, archiveExisted);
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveLateWriteError,
                         testing::Combine(testing::Values(LateError::AtFlush, LateError::AtSync),
                                          testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<LateError, bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) == LateError::AtFlush ? "AtFlush"
                                                                                              : "AtSync") +
                                    writeCaseName(std::get<1>(info.param), std::get<2>(info.param));
                         });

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
