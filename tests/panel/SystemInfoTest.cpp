/*
 * Tests the static readers of SystemInfoLinux against fixture folders and shell commands given
 * through Sources, not the machine's own release files. Parameterised suites cover release text,
 * machine-id lookup and trimming. Single tests cover shell characters in paths, bounded command
 * output, the description fallback and the host name.
 */
#include "SystemInfoLinux.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const std::string Fixtures = std::string(TEST_DATA_DIR) + "/foundation/";

SystemInfoLinux::Sources releaseFrom(const std::string& folder, const std::string& lsbCommand)
{
    SystemInfoLinux::Sources sources;
    sources.releaseFolder = Fixtures + "release/" + folder;
    sources.lsbReleaseCommand = lsbCommand;
    return sources;
}

// A command that prints nothing, standing in for a missing lsb_release.
const char* const NoLsbRelease = "true";

struct ReleaseCase
{
    const char* folder;
    const char* lsbCommand;
    const char* release;
};

// The check compares pointers, not text, so only cases that use the NoLsbRelease constant print
// without the suffix.
void PrintTo(const ReleaseCase& c, std::ostream* out)
{
    *out << c.folder << (c.lsbCommand == NoLsbRelease ? "" : " with lsb_release");
}

class OsReleaseTest : public testing::TestWithParam<ReleaseCase>
{};

TEST_P(OsReleaseTest, ReadsTheReleaseFiles)
{
    const ReleaseCase& c = GetParam();
    EXPECT_EQ(SystemInfoLinux::getOsRelease(releaseFrom(c.folder, c.lsbCommand)).toStdString(), c.release);
}

// The "version-only" folder gives an empty release on its own. With a command that prints a quoted
// name, the result is that name, with the quotes and newline cut off.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OsReleaseTest,
    testing::Values(ReleaseCase{"pretty", NoLsbRelease, "Debian GNU/Linux 12 (bookworm)"},
                    ReleaseCase{"name-version", NoLsbRelease, "Fedora Linux 39"},
                    ReleaseCase{"name-only", NoLsbRelease, "Alpine Linux"},
                    // Every matching line of every file is taken; only the two ends are trimmed.
                    ReleaseCase{"two-files", NoLsbRelease, "First OS\"\n\"Second OS"},
                    ReleaseCase{"version-only", NoLsbRelease, ""},
                    ReleaseCase{"version-only", "printf '\"Some Linux 1.0\"\\n'", "Some Linux 1.0"}));

// mkdtemp replaces the trailing XXXXXX. The quotes and $(...) in the name must reach the file
// system as plain characters for the quoted name to be read back.
TEST(SystemInfoLinux, FolderWithShellCharactersIsReadAsAPath)
{
    std::string pattern = testing::TempDir() + "foundation sysinfo $(touch x) 'q' XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    std::ofstream(folder + "/os-release") << "PRETTY_NAME=\"Quoted OS\"\n";
    std::ofstream(folder + "/debian_version") << "1\n";
    SystemInfoLinux::Sources sources;
    sources.releaseFolder = folder;
    sources.lsbReleaseCommand = NoLsbRelease;
    EXPECT_EQ(SystemInfoLinux::getOsRelease(sources), QStringLiteral("Quoted OS"));
    // Cleanup still runs after a failed EXPECT. Only the ASSERT above returns early, and it does
    // so before any folder exists.
    std::filesystem::remove_all(folder);
}

// The command writes 8,000,000 bytes of 'x'. The result must hold some of them but no more than
// 65,536 characters.
TEST(SystemInfoLinux, CommandOutputIsReadOnlyUpToABound)
{
    SystemInfoLinux::Sources sources = releaseFrom("version-only", "head -c 8000000 /dev/zero | tr '\\0' x");
    const QString release = SystemInfoLinux::getOsRelease(sources);
    EXPECT_FALSE(release.isEmpty());
    EXPECT_LE(release.size(), 64 * 1024);
}

// When no release text is found, as in "version-only" without a command, the description is the OS
// type.
TEST(SystemInfoLinux, DescriptionFallsBackToTheOsType)
{
    EXPECT_EQ(SystemInfoLinux::getOsType(), QStringLiteral("Linux"));
    EXPECT_EQ(SystemInfoLinux::getOsDescription(releaseFrom("version-only", NoLsbRelease)),
              QStringLiteral("Linux"));
    EXPECT_EQ(SystemInfoLinux::getOsDescription(releaseFrom("pretty", NoLsbRelease)),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
}

struct SystemIdCase
{
    const char* dbusFile;
    const char* etcFile;
    const char* id;
};

// An empty file name makes the path the machine-id folder itself.
void PrintTo(const SystemIdCase& c, std::ostream* out)
{
    *out << (*c.dbusFile ? c.dbusFile : "folder") << " then " << c.etcFile;
}

class SystemIdTest : public testing::TestWithParam<SystemIdCase>
{};

TEST_P(SystemIdTest, TakesTheFirstNonBlankLine)
{
    const SystemIdCase& c = GetParam();
    SystemInfoLinux::Sources sources;
    sources.dbusMachineIdPath = Fixtures + "machine-id/" + c.dbusFile;
    sources.machineIdPath = Fixtures + "machine-id/" + c.etcFile;
    EXPECT_EQ(SystemInfoLinux::getSystemId(sources).toStdString(), c.id);
}

// The first path wins when it has a non-blank line. A blank file, a missing file or a folder falls
// through to the second. When both fail, the result is empty.
INSTANTIATE_TEST_SUITE_P(Fixtures, SystemIdTest,
                         testing::Values(SystemIdCase{"spaced", "no-newline", "0123456789abcdef"},
                                         SystemIdCase{"blank", "spaced", "0123456789abcdef"},
                                         SystemIdCase{"missing", "no-newline", "fedcba9876543210"},
                                         SystemIdCase{"", "spaced", "0123456789abcdef"},
                                         SystemIdCase{"blank", "missing", ""}));

TEST(SystemInfoLinux, TrimCutsOnlyTheEnds)
{
    // Whitespace and double quotes are cut from both ends only. Quotes and line breaks inside the
    // text are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \"\r\n\t \"", ""},
        {"\"Debian GNU/Linux 12\"\n", "Debian GNU/Linux 12"},
        {"  say \"hi\" there\t", "say \"hi\" there"},
        {"a", "a"},
        {"line one\nline two", "line one\nline two"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(SystemInfoLinux::trim(text), trimmed) << text;
}

TEST(SystemInfo, MachineNameIsTheHostName)
{
    char host[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating NUL even if the name is cut
    // short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    ASSERT_NE(host[0], '\0');
    EXPECT_EQ(SystemInfoLinux::getMachineName().toStdString(), host);
}

} // namespace
