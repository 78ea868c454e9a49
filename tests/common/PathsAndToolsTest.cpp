/*
 * Checks the path helpers in common and the small tools functions. PathsTest makes a fresh folder
 * per test and points its engine's redirect at a RecordingEngine, so every line m_logger writes
 * lands in m_recorder.lines with its level instead of on disk. profileNameFor climbs from /etc/ to
 * the root with .. and then enters the test folder, so profile folders are created only there.
 */
#include "common.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes every line that reaches it, so a test can see what a function logged.
class RecordingEngine : public LoggerEngineInterface
{
public:
    // Any level above 0 is accepted for the file, none for the console.
    bool isLevel(Level level) const override { return level > 0; }
    bool isLevelFile(Level level) const override { return level > 0; }
    bool isLevelOut(Level) const override { return false; }
    bool setFile(Level, const char*, bool) override { return true; }
    void setOut(Level) override {}
    bool write(Level level, const char* text) override { return writeFile(level, text); }
    bool writeFile(Level level, const char* text) override
    {
        // The level is kept with the text so a test can check which level an error used.
        lines.emplace_back(level, text);
        return true;
    }
    bool writeOut(Level, const char*) override { return false; }
    void setOsFile(Level) override {}
    Level getOsFile() override { return 0; }
    void setOsOut(Level) override {}
    Level getOsOut() override { return 0; }

    std::vector<std::pair<Level, std::string>> lines;
};

class PathsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "foundation-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_engine.redirect = &m_recorder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // A profile name that leads from "/etc/" into the test's own folder.
    std::string profileNameFor(const std::string& leaf) const { return ".." + m_folder + "/" + leaf; }

    std::string m_folder;
    LoggerEngine m_engine;
    RecordingEngine m_recorder;
    // Declared after m_engine, so the engine exists when the logger takes its address.
    Logger m_logger{"paths", &m_engine};
};

TEST_F(PathsTest, ComposesWithoutTouchingTheDisk)
{
    std::string out = "previous";
    // With create false only the string is composed: out is overwritten, the disk is untouched and
    // nothing is logged.
    EXPECT_TRUE(common::getDriverLogsPath(out, nullptr, false));
    EXPECT_EQ(out, "/var/log/Orvanta");
    EXPECT_TRUE(common::getDriverProfilePath(out, nullptr, false));
    EXPECT_EQ(out, "/etc/Orvanta");
    EXPECT_TRUE(common::getDriverProfilePath(out, "Other/", nullptr, false));
    EXPECT_EQ(out, "/etc/Other/");
    // An empty profile name leaves just the /etc/ base with its slash.
    EXPECT_TRUE(common::getDriverProfilePath(out, "", nullptr, false));
    EXPECT_EQ(out, "/etc/");
    EXPECT_TRUE(m_recorder.lines.empty());
}

TEST_F(PathsTest, CreateMakesOneLevelAndAcceptsExistingPaths)
{
    const std::string name = profileNameFor("profile");
    std::string out;
    ASSERT_TRUE(common::getDriverProfilePath(out, name.c_str(), &m_logger, true));
    EXPECT_EQ(out, "/etc/" + name);
    EXPECT_TRUE(common::isDirectoryExists(out.c_str()));
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // Only the owner's read, write and search bits are checked.
    EXPECT_EQ(info.st_mode & 0700, 0700u);

    EXPECT_TRUE(common::getDriverProfilePath(out, name.c_str(), &m_logger, true));
    std::ofstream(m_folder + "/file") << "x";
    // A path that already exists counts as success, even a regular file.
    EXPECT_TRUE(common::getDriverProfilePath(out, profileNameFor("file").c_str(), &m_logger, true));
    EXPECT_TRUE(m_recorder.lines.empty());
}

TEST_F(PathsTest, CreateUnderMissingParentFailsAndLogsOneErrorLine)
{
    const std::string name = profileNameFor("missing/profile");
    std::string out;
    // Only one level is made, so a missing parent fails with ENOENT, yet out still holds the
    // composed path.
    EXPECT_FALSE(common::getDriverProfilePath(out, name.c_str(), &m_logger, true));
    EXPECT_EQ(out, "/etc/" + name);
    EXPECT_FALSE(common::isDirectoryExists(out.c_str()));
    ASSERT_EQ(m_recorder.lines.size(), 1u);
    EXPECT_EQ(m_recorder.lines[0].first, 4);
    const std::string expected = "getDriverProfilePath. Failed to create profile path. mkdir [/etc/" + name +
                                 "] errno: " + std::to_string(ENOENT) + "\n";
    // The error is logged at level 4, tagged ERR with the logger name, naming the function, the
    // path and errno.
    EXPECT_NE(m_recorder.lines[0].second.find(" ERRpaths " + expected), std::string::npos)
        << m_recorder.lines[0].second;

    // With no logger the call fails the same way but logs nothing.
    EXPECT_FALSE(common::getDriverProfilePath(out, name.c_str(), nullptr, true));
    EXPECT_EQ(m_recorder.lines.size(), 1u);
}

TEST_F(PathsTest, FileAndFolderChecks)
{
    const std::string file = m_folder + "/regular";
    std::ofstream(file) << "x";
    const std::string link = m_folder + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string missing = m_folder + "/missing";
    struct Case
    {
        std::string path;
        bool isFile;
        bool isFolder;
    };
    // A symbolic link to a regular file counts as a file, so the check follows links.
    for (const Case& c : {Case{m_folder, false, true}, Case{file, true, false}, Case{link, true, false},
                          Case{missing, false, false}}) {
        EXPECT_EQ(common::isFileExists(c.path.c_str()), c.isFile) << c.path;
        EXPECT_EQ(common::isDirectoryExists(c.path.c_str()), c.isFolder) << c.path;
    }
    EXPECT_FALSE(common::isFileExists(nullptr));
    EXPECT_FALSE(common::isDirectoryExists(nullptr));
}

TEST(Tools, LocalToUtf8TakesTheGivenLengthOrTheWholeText)
{
    const char* text = "abcdefgh";
    // A positive length takes a prefix of that length; 0 or a negative length takes the whole
    // text, and non-ASCII text passes through unchanged.
    EXPECT_EQ(tools::localToUtf8(text, 3), "abc");
    EXPECT_EQ(tools::localToUtf8(text, 0), "abcdefgh");
    EXPECT_EQ(tools::localToUtf8(text, -1), "abcdefgh");
    EXPECT_EQ(tools::localToUtf8("Привет", 0), "Привет");
    EXPECT_EQ(tools::localToUtf8("", 5), "");
    EXPECT_EQ(tools::localToUtf8(nullptr, 5), "");
}

TEST(Tools, ErrorCodeMessages)
{
    // Code 0 gives no message, a known code the strerror text, an unknown code still some text.
    EXPECT_EQ(tools::getNetworkErrorCodeMessageUtf8(0), "");
    EXPECT_EQ(tools::getNetworkErrorCodeMessageUtf8(ECONNREFUSED), std::strerror(ECONNREFUSED));
    EXPECT_FALSE(tools::getNetworkErrorCodeMessageUtf8(123456).empty());
}

TEST(Tools, WindowsSwitchesAreOff)
{
    EXPECT_FALSE(tools::isWindows81OrHigher());
    EXPECT_FALSE(tools::isSupportWindowsWinHttp());
}

} // namespace
