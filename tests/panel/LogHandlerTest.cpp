/*
 * Tests LogHandler::handler by pointing std::cout at a string buffer and parsing each written line
 * into thread id, padded source column and message. The tests cover taking the file base name for
 * the column, cutting the message at its first NUL, keeping whole lines while two threads write,
 * and column widths. The source column is padded to the widest name written so far, and that width
 * persists for the process. This is why the first-lines check runs in a death-test child with its
 * own fresh process.
 */
#include "LogHandler.h"

#include <QRegularExpression>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace {

// Collects what the handler writes to standard output.
class CapturedOutput
{
public:
    // Swaps cout's buffer for the capture's and keeps the old one. The destructor restores it, so
    // output goes back to the console even when an ASSERT leaves the test early.
    CapturedOutput() : previous(std::cout.rdbuf(captured.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous); }
    // getline drops each '\n'; a last line without a newline is still returned.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(captured.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

void log(const char* file, const QString& message)
{
    // Only the file varies between calls; line, function and category are fixed.
    const QMessageLogContext context(file, 1, "function", "default");
    LogHandler::handler(QtDebugMsg, context, message);
}

struct ParsedLine
{
    std::string threadId;
    std::string sourceColumn;
    std::string message;
};

// Line layout: thread id, space, padded source column, space, message. Source names hold no spaces.
ParsedLine parse(const std::string& line)
{
    // The greedy padding run gives its last space back to the required separator. In "1a main
    // three", the column is "main" plus ten spaces and the message is "three".
    static const QRegularExpression layout(QStringLiteral("^([0-9a-f]+) (\\S* *) (.*)$"));
    const auto match = layout.match(QString::fromStdString(line));
    // A line in an unexpected layout yields empty fields, so later comparisons fail visibly.
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toStdString(), match.captured(2).toStdString(),
            match.captured(3).toStdString()};
}

std::string trimmed(std::string text)
{
    // For an empty or all-space string, find_last_not_of returns npos, and npos + 1 wraps to 0, so
    // everything is erased; the null-file case relies on this.
    return text.erase(text.find_last_not_of(' ') + 1);
}

// The widths grow over the life of the process, so the first lines are checked in a fresh one.
void checkFirstLinesOfAProcess()
{
    // Expected in a fresh process: the first "main" is unpadded and the wider "CommandHandler" is
    // unpadded too. The third "main" is padded to 14 characters, which is 10 spaces plus the
    // separator. A bare "main.cpp" gives the same name as a full path.
    std::vector<std::string> lines;
    {
        CapturedOutput output;
        log("/src/source/main.cpp", "one");
        log("/src/source/CommandHandler.cpp", "two");
        log("main.cpp", "three");
        lines = output.lines();
    }
    std::ostringstream id;
    // Formats the thread id the way the expected lines assume the handler does: std::hex on
    // std::thread::id.
    id << std::hex << std::this_thread::get_id();
    const std::vector<std::string> expected = {id.str() + " main one", id.str() + " CommandHandler two",
                                               id.str() + " main           three"};
    if (lines != expected) {
        for (const auto& line : lines)
            std::cerr << "got: " << line << '\n';
        // The child reports its verdict through the exit code, because EXPECT_EXIT checks only
        // that; the lines it got go to stderr for diagnosis.
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(LogHandlerDeathTest, FirstLineIsUnpaddedAndColumnsWidenLater)
{
    // The threadsafe style re-runs the test binary for the child, so the handler's widths start
    // from scratch. A fork would inherit the widths that earlier tests widened.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkFirstLinesOfAProcess(), ::testing::ExitedWithCode(0), "");
}

struct SourceNameCase
{
    const char* file;
    const char* sourceName;
};

void PrintTo(const SourceNameCase& c, std::ostream* os)
{
    *os << (c.file ? c.file : "no file");
}

class LogHandlerSourceNameTest : public ::testing::TestWithParam<SourceNameCase>
{};

TEST_P(LogHandlerSourceNameTest, ColumnHoldsTheFileBaseName)
{
    CapturedOutput output;
    log(GetParam().file, "text");
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 1u);
    const ParsedLine line = parse(lines[0]);
    EXPECT_EQ(trimmed(line.sourceColumn), GetParam().sourceName);
    EXPECT_EQ(line.message, "text");
}

// The cases cover both separator kinds, mixed separators, a name without extension, dropping only
// the last extension, and a null file giving an empty column.
INSTANTIATE_TEST_SUITE_P(Files, LogHandlerSourceNameTest,
                         ::testing::Values(SourceNameCase{"source/CommandClient.cpp", "CommandClient"},
                                           SourceNameCase{"C:\\src\\source\\MainWindow.cpp", "MainWindow"},
                                           SourceNameCase{"/a\\b/Mixed.h", "Mixed"},
                                           SourceNameCase{"Makefile", "Makefile"},
                                           SourceNameCase{"dir.d/archive.tar.gz", "archive.tar"},
                                           SourceNameCase{nullptr, ""}));

TEST(LogHandler, MessageEndsAtItsFirstNulCharacter)
{
    CapturedOutput output;
    // 19 bytes: six two-byte Cyrillic letters, the NUL, then the six letters of "hidden".
    log("a.cpp", QString::fromUtf8("Статус\0hidden", 19));
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parse(lines[0]).message, "Статус");
}

TEST(LogHandler, ThreadsWriteWholeLines)
{
    constexpr int perThread = 200;
    CapturedOutput output;
    // The lambda captures nothing: perThread is constexpr, so it can be read without a capture.
    auto writeLines = [](const char* file) {
        for (int i = 0; i < perThread; ++i)
            log(file, QStringLiteral("message %1 of %2").arg(i).arg(file));
    };
    std::thread first(writeLines, "First.cpp");
    std::thread second(writeLines, "SecondSource.cpp");
    first.join();
    second.join();

    const auto lines = output.lines();
    // An exact count shows that no two lines were merged or split.
    ASSERT_EQ(lines.size(), 2u * perThread);
    std::map<std::string, int> countBySource;
    for (const auto& text : lines) {
        const ParsedLine line = parse(text);
        const std::string source = trimmed(line.sourceColumn);
        // Each message ends with its own file name, which must match the line's source column, so
        // a line holding parts of both threads fails here.
        ASSERT_EQ(line.message.substr(line.message.rfind(' ') + 1), source + ".cpp") << text;
        ++countBySource[source];
    }
    EXPECT_EQ(countBySource["First"], perThread);
    EXPECT_EQ(countBySource["SecondSource"], perThread);
}

} // namespace
