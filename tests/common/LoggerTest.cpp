/*
 * Checks LoggerEngine and Logger: opening a log with a START banner, level thresholds, clearing,
 * file mode, size-based rotation to a backup name, console output, the line-buffered stream,
 * redirection to another LoggerEngineInterface, lines from several threads and the time helpers.
 * Each LoggerTest gets its own mkdtemp folder, removed in TearDown, so one test's files and
 * backups never meet another's. A log is read back whole and matched as a regular expression with
 * TimePattern in place of each timestamp, so the expected text must cover every byte the engine
 * wrote.
 */
#include "common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Matches a bracketed timestamp: four-digit year, two-digit month, day, hour, minute and second,
// then an apostrophe and three millisecond digits; a raw string so the backslashes reach
// std::regex unchanged.
const char* const TimePattern = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d'\d{3}\])";

// Binary mode, so line ends are compared exactly as written.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// regex_match must cover the whole text, so any extra line the engine wrote makes the check fail.
bool matches(const std::string& text, const std::string& pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

std::string startBanner()
{
    // A newly opened or cleared log begins with this line and one blank line.
    return std::string(TimePattern) + " == START =================\n\n";
}

class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six trailing X characters in place, in the writable buffer that
        // data() gives, so each test gets a unique folder.
        std::string pattern = testing::TempDir() + "foundation-logger-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/driver.log";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string m_folder;
    std::string m_path;
};

TEST_F(LoggerTest, SetFileStartsWithBannerAndSameNameOnlyChangesTheThreshold)
{
    LoggerEngine engine;
    // With threshold 3, isLevelFile refuses 2 and accepts 3.
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    EXPECT_TRUE(matches(readFile(m_path), startBanner()));
    EXPECT_FALSE(engine.isLevelFile(2));
    EXPECT_TRUE(engine.isLevelFile(3));

    // Opening the same path again leaves the file as it is, with one banner, and only moves the
    // threshold: 3 is now refused, 5 accepted.
    ASSERT_TRUE(engine.setFile(4, m_path.c_str(), false));
    EXPECT_TRUE(matches(readFile(m_path), startBanner()));
    EXPECT_FALSE(engine.isLevelFile(3));
    EXPECT_TRUE(engine.isLevelFile(5));
}

TEST_F(LoggerTest, ReopeningAnOldFileSeparatesWithBlankLines)
{
    std::ofstream(m_path) << "old line\n";
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    // An existing log gets two blank lines after its old content, then a new banner.
    EXPECT_TRUE(matches(readFile(m_path), "old line\n\n\n" + startBanner()));
    // fileSize starts at the 9 bytes of old content; the blank lines and banner are not counted.
    EXPECT_EQ(engine.fileSize, 9);
}

TEST_F(LoggerTest, ClearDeletesFileAndBackupAndStartsFresh)
{
    const std::string backup = m_folder + "/driver.bak.log";
    std::ofstream(backup) << "older";
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    Logger("comp", &engine).writeLine(3, "before clear");

    // With clear set, the file and its backup are deleted before the file is opened again with
    // only a banner.
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), true));
    EXPECT_TRUE(matches(readFile(m_path), startBanner()));
    EXPECT_FALSE(std::filesystem::exists(backup));

    // Clearing while another file is open deletes that one too.
    const std::string other = m_folder + "/other.log";
    ASSERT_TRUE(engine.setFile(3, other.c_str(), true));
    EXPECT_FALSE(std::filesystem::exists(m_path));
    EXPECT_TRUE(matches(readFile(other), startBanner()));
}

TEST_F(LoggerTest, FileIsReadableByAllAndWritableByItsOwnerOnly)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    struct stat info;
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits: owner read-write, read-only for group and
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(LoggerTest, LevelZeroOrNullNameSwitchesTheFileOff)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    // Threshold 0 switches the file sink off yet reports success; then isLevelFile refuses even 4
    // and writeFile returns false.
    EXPECT_TRUE(engine.setFile(0, m_path.c_str(), false));
    EXPECT_FALSE(engine.isLevelFile(4));
    EXPECT_FALSE(engine.writeFile(4, "x\n"));
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    EXPECT_TRUE(engine.setFile(3, nullptr, false));
    EXPECT_FALSE(engine.isLevelFile(4));
    // A path under a missing folder makes setFile fail, and the sink stays off.
    EXPECT_FALSE(engine.setFile(3, (m_folder + "/missing/x.log").c_str(), false));
    EXPECT_FALSE(engine.isLevelFile(4));
}

TEST_F(LoggerTest, FileLinesCarryTimeTagAndNameAboveTheThreshold)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    Logger logger("Comp", &engine);
    EXPECT_FALSE(logger.writeLine(2, "debug %d", 1));
    EXPECT_TRUE(logger.writeLine(3, "info %s", "two"));
    EXPECT_TRUE(logger.writeLine(4, "error %d%%", 3));
    // Levels 3 and 4 get the tags INF and ERR after a space; level 5 gets no tag and no space, so
    // the name follows the timestamp directly.
    EXPECT_TRUE(logger.writeLine(5, "untagged"));
    EXPECT_FALSE(logger.writeLine(4, "%s", ""));
    // Each line is timestamp, optional tag, name, a space and the formatted text plus a newline;
    // %% came out as one percent sign, and the empty line and the level-2 line are absent.
    EXPECT_TRUE(matches(readFile(m_path), startBanner() + TimePattern + " INFComp info two\n" + TimePattern +
                                              " ERRComp error 3%\n" + TimePattern + "Comp untagged\n"));
}

TEST_F(LoggerTest, DisabledLoggerWritesNothing)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(1, m_path.c_str(), false));
    engine.setOut(1);
    // False as third argument disables the logger, so even with both thresholds at 1 nothing
    // reaches stdout or the file.
    Logger logger("Comp", &engine, false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(logger.writeLine(4, "nothing"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(matches(readFile(m_path), startBanner()));
}

TEST_F(LoggerTest, ConsoleLinesCarryTheNameAndKeepPercentSigns)
{
    LoggerEngine engine;
    engine.setOut(3);
    Logger logger("Comp", &engine);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(logger.writeLine(2, "hidden"));
    // Console lines carry name and text but no timestamp or tag, and the formatted result is
    // printed as is, its percent signs not read as directives again.
    EXPECT_TRUE(logger.writeLine(3, "%s", "100%s %d"));
    EXPECT_FALSE(engine.write(4, "raw %s %d\n")); // the file sink's answer, and it is off
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Comp 100%s %d\nraw %s %d\n");
}

TEST_F(LoggerTest, RotationMovesTheFileToItsBackupAndContinues)
{
    const std::string backup = m_folder + "/driver.bak.log";
    // A 200-byte rotation limit makes rotation happen after a few lines.
    LoggerEngine engine(200);
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    const std::string line(90, 'a');
    EXPECT_TRUE(engine.writeFile(3, (line + "\n").c_str()));
    EXPECT_TRUE(engine.writeFile(3, (line + "\n").c_str()));
    EXPECT_FALSE(std::filesystem::exists(backup));
    // Two lines of 91 bytes make 182; the banner is not counted.
    EXPECT_EQ(engine.fileSize, 182);

    // The line that crosses the limit still goes into the old file.
    const std::string crossing = std::string(19, 'c') + "\n";
    // 182 plus this 20-byte line is 202, over 200, so after writing it the engine moves the file
    // to driver.bak.log, opens a new one with a CONTINUE banner and resets fileSize to 0.
    EXPECT_TRUE(engine.writeFile(3, crossing.c_str()));
    EXPECT_EQ(engine.fileSize, 0);
    EXPECT_TRUE(matches(readFile(backup), startBanner() + line + "\n" + line + "\n" + crossing));
    const std::string continueBanner = std::string(TimePattern) + " == CONTINUE ==============\n\n";
    EXPECT_TRUE(matches(readFile(m_path), continueBanner));

    // The next rotation replaces the older backup.
    EXPECT_TRUE(engine.writeFile(3, (std::string(250, 'b') + "\n").c_str()));
    EXPECT_TRUE(matches(readFile(backup), continueBanner + std::string(250, 'b') + "\n"));
    EXPECT_TRUE(engine.isLevelFile(3));
}

TEST(LoggerEngine, ProductRotatesAtOneHundredMebibytes)
{
    EXPECT_EQ(LoggerEngine::DefaultRotationSize, 100 * 1024 * 1024);
}

TEST(LoggerEngine, BackupNameGoesBeforeTheExtension)
{
    // .bak goes before the last extension of the file name only: a dot in a folder name is
    // ignored, a name without extension gets .bak appended, and backslashes come out as forward
    // slashes.
    const std::pair<const char*, const char*> cases[] = {
        {"/var/log/Orvanta/driver.log", "/var/log/Orvanta/driver.bak.log"},
        {"/var/log/Orvanta/driver", "/var/log/Orvanta/driver.bak"},
        {"/var/log.d/driver", "/var/log.d/driver.bak"},
        {"archive.tar.gz", "archive.tar.bak.gz"},
        {"plain", "plain.bak"},
        {"C:\\logs\\driver.log", "C:/logs/driver.bak.log"},
    };
    for (const auto& [path, backup] : cases)
        EXPECT_EQ(LoggerEngine::backupName(path), backup) << path;
}

TEST(LoggerEngine, BareNameGoesNextToTheProgram)
{
    const std::string name = "foundation-logger-" + std::to_string(getpid()) + ".log";
    // A name without a folder is placed in the folder of the running executable, found through
    // /proc/self/exe.
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, name.c_str(), true));
    EXPECT_TRUE(std::filesystem::exists(expected));
    engine.setFile(0, nullptr, false);
    std::filesystem::remove(expected);
}

TEST_F(LoggerTest, StreamLinesReachTheSinksOnlyAtALineBreak)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    // The stream has thresholds of its own, set by setOsFile and setOsOut, besides the console
    // threshold from setOut.
    engine.setOsFile(3);
    engine.setOsOut(2);
    engine.setOut(2);
    testing::internal::CaptureStdout();
    engine.stream << "partial " << 42;
    // Text without a line break stays buffered in the stream.
    EXPECT_TRUE(matches(readFile(m_path), startBanner()));
    engine.stream << " done\n\n\r\n" << 'x' << '\n' << std::flush;
    // The empty line and the line holding only a carriage return are dropped, and stream lines get
    // no timestamp, name or tag.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "partial 42 done\nx\n");
    EXPECT_TRUE(matches(readFile(m_path), startBanner() + "partial 42 done\nx\n"));

    // Below both thresholds nothing is written.
    engine.setOsFile(1);
    engine.setOsOut(1);
    testing::internal::CaptureStdout();
    engine.stream << "dropped\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(matches(readFile(m_path), startBanner() + "partial 42 done\nx\n"));
}

// Answers every level and keeps what reaches it, to show that the engine asks its redirect.
class RecordingEngine : public LoggerEngineInterface
{
public:
    bool isLevel(Level) const override { return true; }
    bool isLevelFile(Level) const override { return true; }
    bool isLevelOut(Level) const override { return false; }
    bool setFile(Level, const char*, bool) override { return true; }
    void setOut(Level) override {}
    bool write(Level level, const char* text) override { return writeFile(level, text); }
    bool writeFile(Level, const char* text) override
    {
        lines += text;
        return true;
    }
    bool writeOut(Level, const char*) override { return false; }
    void setOsFile(Level) override {}
    Level getOsFile() override { return 1; }
    void setOsOut(Level) override {}
    Level getOsOut() override { return 0; }

    std::string lines;
};

TEST(LoggerEngine, RedirectTakesTheLinesOfLoggersAndStream)
{
    LoggerEngine engine;
    RecordingEngine recorder;
    engine.redirect = &recorder;
    // With a redirect set, activeInterface returns it, so Logger and stream lines go to the
    // recorder instead of the engine's own sinks.
    EXPECT_EQ(engine.activeInterface(), &recorder);
    EXPECT_TRUE(Logger("Comp", &engine).writeLine(4, "to recorder"));
    engine.stream << "streamed\n";
    EXPECT_TRUE(matches(recorder.lines, std::string(TimePattern) + " ERRComp to recorder\nstreamed\n"));
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole)
{
    LoggerEngine engine;
    ASSERT_TRUE(engine.setFile(3, m_path.c_str(), false));
    constexpr int Threads = 4;
    constexpr int Lines = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        // Each thread has its own Logger, T0 to T3, over the shared engine, so lines can only
        // interleave inside the engine.
        workers.emplace_back([&engine, t] {
            Logger logger("T" + std::to_string(t), &engine);
            for (int i = 0; i < Lines; ++i)
                logger.writeLine(3, "line %d of thread %d", i, t);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::istringstream content(readFile(m_path));
    std::string line;
    int count = 0;
    // The back-reference \1 requires the digit in the name to equal the thread number in the text,
    // so a line spliced from two threads fails to match.
    const std::regex pattern(std::string(TimePattern) + R"( INFT(\d) line \d+ of thread \1)");
    while (std::getline(content, line)) {
        if (line.empty() || line.find("== START") != std::string::npos)
            continue;
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
        ++count;
    }
    EXPECT_EQ(count, Threads * Lines);
}

TEST(LoggerEngine, FormatSizeCountsTheFormattedCharacters)
{
    EXPECT_EQ(LoggerEngine::formatSize("%s-%d", "abc", 1234), 8);
    EXPECT_EQ(LoggerEngine::formatSize("%s", ""), 0);
}

TEST(LoggerEngine, LogTimeIsTheCurrentUtcTime)
{
    // Bounded by the clock that the logger reads: std::time() reads a coarser one, which may lag it by a
    // tick.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    // ctest runs this under a zone away from UTC; in UTC local time would pass for UTC.
    const std::time_t before = now();
    // timegm on local broken-down time gives back the same value only when the zone's offset is
    // now zero, where local and UTC output could not be told apart.
    std::tm local{};
    localtime_r(&before, &local);
    ASSERT_NE(timegm(&local), before) << "run with TZ set to a zone away from UTC";

    // The fields are read as UTC: timegm rebuilds a time_t from them, year counted from 1900 and
    // month from 0, and it must lie between the two clock readings.
    int year, month, day, hour, minute, second, millisecond;
    LoggerEngine::getLogTime(year, month, day, hour, minute, second, millisecond);
    const std::time_t after = now();
    std::tm logged{};
    logged.tm_year = year - 1900;
    logged.tm_mon = month - 1;
    logged.tm_mday = day;
    logged.tm_hour = hour;
    logged.tm_min = minute;
    logged.tm_sec = second;
    const std::time_t loggedTime = timegm(&logged);
    EXPECT_GE(loggedTime, before);
    EXPECT_LE(loggedTime, after);
    EXPECT_GE(millisecond, 0);
    EXPECT_LT(millisecond, 1000);
}

} // namespace
