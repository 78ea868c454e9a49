// The session's wait, which every road's wait on a running program goes through: it ends when a watched
// program ends, and the failure tells how the program ended and what it wrote. No display is needed.
#include "E2eSession.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// A program that writes a line to each output and ends with 3.
void startShortLived(QProcess& process)
{
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("echo seen; echo said >&2; exit 3")});
    ASSERT_TRUE(process.waitForStarted(E2eSession::Unbounded)) << process.errorString().toStdString();
}

} // namespace

TEST(E2eSessionWait, EndsWithAWatchedProgramAndTellsHowItEndedAndWhatItWrote)
{
    E2eSession session;
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startShortLived(process));

    testing::TestPartResultArray failures;
    bool met = true;
    {
        const testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        met = session.waitUntil(
            "what never comes", {&process}, [] { return false; }, E2eSession::Unbounded);
    }
    EXPECT_FALSE(met);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    for (const char* told :
         {"sh exited with code 3 while the test waited for what never comes",
          "standard output not shown before:\nseen", "standard error not shown before:\nsaid"})
        EXPECT_NE(message.find(told), std::string::npos) << message;
}

// What the program wrote before it ended still counts, also where the wait first sees it ended.
TEST(E2eSessionWait, WhatTheProgramWroteBeforeItsEndIsMet)
{
    E2eSession session;
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startShortLived(process));
    // Ended, but its end not yet taken: Qt has read nothing of it yet.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(process.processId()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(session.waitUntil(
        "its line", {&process}, [&] { return session.output(&process).contains(QLatin1String("seen")); },
        E2eSession::Unbounded));
}
