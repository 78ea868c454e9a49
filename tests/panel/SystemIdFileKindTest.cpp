// Machine-id files that are no regular file of sensible size are passed over without blocking or reading
// without end: the next file gives the identifier.
#include "FifoWatchdog.h"
#include "SystemInfoLinux.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string Fixtures = std::string(TEST_DATA_DIR) + "/foundation/";

struct MachineIdFileCase
{
    const char* name;
    std::function<bool(const QString&)> make;
};

void PrintTo(const MachineIdFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SystemIdFileKind : public testing::TestWithParam<MachineIdFileCase>
{};

TEST_P(SystemIdFileKind, IsPassedOverForTheNextFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("machine-id");
    ASSERT_TRUE(GetParam().make(path));
    SystemInfoLinux::Sources sources;
    sources.dbusMachineIdPath = QFile::encodeName(path).toStdString();
    sources.machineIdPath = Fixtures + "machine-id/spaced";
    FifoWatchdog watchdog(path, 5000);
    const QString id = SystemInfoLinux::getSystemId(sources);
    EXPECT_TRUE(watchdog.returnedInTime()) << "reading the machine id blocked";
    // Not printed as it is: a wrong one may be long.
    EXPECT_TRUE(id == "0123456789abcdef") << "an identifier of " << id.size() << " characters";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SystemIdFileKind,
    testing::Values(MachineIdFileCase{"Fifo",
                                      [](const QString& path) {
                                          return mkfifo(QFile::encodeName(path), 0600) == 0;
                                      }},
                    MachineIdFileCase{"LinkToDevZero",
                                      [](const QString& path) { return QFile::link("/dev/zero", path); }},
                    // Sparse, of zero bytes: no line break in it for a line reader to stop at.
                    MachineIdFileCase{"LargeFile",
                                      [](const QString& path) {
                                          QFile file(path);
                                          return file.open(QIODevice::WriteOnly) &&
                                                 file.resize(qint64(1) << 20);
                                      }}),
    [](const testing::TestParamInfo<MachineIdFileCase>& info) { return std::string(info.param.name); });

} // namespace
