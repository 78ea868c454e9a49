// Configuration files that cannot be loaded because they are missing or because of what they are, not what
// they say: the loading must neither block nor read without end, and must send nothing.
#include "FifoWatchdog.h"
#include "OperationFixture.h"
#include "SetDriverConfigOperation.h"
#include "drvcmd.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>

namespace {

// Far above what reading a bounded regular file takes, even on a loaded machine.
constexpr int StartTimeoutMs = 5000;

struct UnusableFileCase
{
    const char* name;
    // Makes the file at the path; false when it could not.
    std::function<bool(const QString&)> make;
};

void PrintTo(const UnusableFileCase& c, std::ostream* os)
{
    *os << c.name;
}

bool makeSizedFile(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool makeFileOf(const QString& path, int size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

class SetDriverConfigFileKind : public OperationFixture
{
protected:
    // Runs the loading of the file under a watchdog; false when start() blocked.
    bool startLoadingInTime(const QString& path)
    {
        FifoWatchdog watchdog(path, StartTimeoutMs);
        manager->add(new SetDriverConfigOperation(popup, gui, handler, path), Operation::StartQueued);
        return watchdog.returnedInTime();
    }

    QTemporaryDir dir;
};

class SetDriverConfigUnusableFile : public SetDriverConfigFileKind,
                                    public testing::WithParamInterface<UnusableFileCase>
{};

TEST_P(SetDriverConfigUnusableFile, ShowsTheOpenErrorAndSendsNothing)
{
    const QString path = dir.filePath("x.cfg");
    ASSERT_TRUE(GetParam().make(path));
    EXPECT_TRUE(startLoadingInTime(path)) << "the loading blocked on the file";
    EXPECT_EQ(popupPage(), ui.widgetPopupMessage);
    EXPECT_EQ(messageText(), "Не удалось открыть файл");
    EXPECT_EQ(messageSubText(), "");
    EXPECT_TRUE(noCommandFor(200));
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetDriverConfigUnusableFile,
    testing::Values(
        UnusableFileCase{"Missing", [](const QString&) { return true; }},
        UnusableFileCase{"Fifo",
                         [](const QString& path) { return mkfifo(QFile::encodeName(path), 0600) == 0; }},
        UnusableFileCase{"LinkToDevZero", [](const QString& path) { return QFile::link("/dev/zero", path); }},
        // Sparse: its size costs no disk.
        UnusableFileCase{"LargerThanAFrameBody",
                         [](const QString& path) { return makeSizedFile(path, drvcmd::MaxBodySize + 1); }}),
    [](const testing::TestParamInfo<UnusableFileCase>& info) { return std::string(info.param.name); });

TEST_F(SetDriverConfigFileKind, AFileThatFitsIntoAFrameWithItsCommandIsSent)
{
    // Room for the command's other members and the JSON around the text.
    const int size = static_cast<int>(drvcmd::MaxBodySize) - 4096;
    const QString path = dir.filePath("x.cfg");
    ASSERT_TRUE(makeFileOf(path, size));
    EXPECT_TRUE(startLoadingInTime(path));
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("cmd"), "setConfig");
    EXPECT_EQ(command.value("config").toString().size(), size);
}

TEST_F(SetDriverConfigFileKind, AFileThatFitsOnlyWithoutItsCommandFailsAndSendsNothing)
{
    const QString path = dir.filePath("x.cfg");
    ASSERT_TRUE(makeFileOf(path, static_cast<int>(drvcmd::MaxBodySize)));
    EXPECT_TRUE(startLoadingInTime(path));
    EXPECT_EQ(popupPage(), ui.widgetPopupMessage);
    EXPECT_EQ(messageText(), "Не удалось загрузить конфигурацию");
    EXPECT_TRUE(noCommandFor(200));
}

} // namespace
