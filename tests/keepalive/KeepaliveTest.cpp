#include "KeepaliveProcess.h"
#include "PcscdProcess.h"
#include "PrivatePcscService.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Output = KeepaliveProcess::Output;
using Readers = PcscdProcess::Readers;

namespace {

const std::string started = "-- start";
// SCARD_E_NO_SERVICE (0x8010001D) as a signed 32-bit number.
const std::string noService = "-- no context. error: -2146435043";
const std::string accured = "-- context accured";
const std::string noReaders = "-- list failed: 0x8010002E";
const std::string released = "-- release context";

// The program's wait after a failed attempt.
const std::chrono::milliseconds retryDelay = 1s;

// What must come soon (a line, a wait, the service's answer) may come late on a loaded machine, the more so
// as it takes in a start of the program or of pcscd: the waits for it have no bound of their own, and ctest's
// per-test timeout ends a test whose wait never ends.
const std::chrono::milliseconds waitTimeout = KeepaliveProcess::Unbounded;

// After a stop the program ends by itself, or is ended by its own stop watcher when a call never
// returns: within about two seconds, one for main to end by itself and one for its last write. The
// tests tell these paths apart by the lines and by the program's own clock; how soon they see it end
// only bounds it from above, with room for a loaded machine.
const std::chrono::milliseconds exitDeadline = 3500ms;

// The program ends with exit code 0.
void expectExitsWithZero(KeepaliveProcess& keepalive)
{
    const std::optional<int> status = keepalive.waitForExit(exitDeadline);
    ASSERT_TRUE(status.has_value()) << "still running " << exitDeadline.count()
                                    << " ms after the stop signal";
    if (WIFSIGNALED(*status)) {
        FAIL() << "killed by signal " << strsignal(WTERMSIG(*status));
    }
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Each test runs its own pcscd, and pcsc-keepalive beside it, in a /run/pcscd of its own: the
// machine's service and other test runs are neither seen nor disturbed.
class KeepaliveTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string reason = enterPrivatePcscService();
        if (!reason.empty()) {
            GTEST_SKIP() << "needs a /run/pcscd of its own: " << reason;
        }
    }

    testing::AssertionResult startService(Readers readers)
    {
        const std::string reason = m_pcscd.start(readers, PcscdProcess::Unbounded);
        if (!reason.empty()) {
            return testing::AssertionFailure() << "could not start pcscd: " << reason;
        }
        return testing::AssertionSuccess();
    }

    // Stops the service and waits until all its threads have stopped: from then on it reads nothing.
    testing::AssertionResult freezeService()
    {
        siginfo_t info{};
        if (kill(m_pcscd.pid(), SIGSTOP) != 0 ||
            waitid(P_PID, static_cast<id_t>(m_pcscd.pid()), &info, WSTOPPED) != 0) {
            return testing::AssertionFailure() << "could not stop pcscd: " << std::strerror(errno);
        }
        return testing::AssertionSuccess();
    }

    PcscdProcess m_pcscd;
};

TEST_F(KeepaliveTest, ReportsMissingServiceOnceAndConnectsWhenItStarts)
{
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(noService, waitTimeout));
    // Three retry waits, and so two more attempts between them that fail the same way: a line of theirs
    // would come before the one of the context.
    ASSERT_TRUE(keepalive.waitUntilSeenInWaits(3, waitTimeout));

    ASSERT_TRUE(startService(Readers::Configured));
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    EXPECT_EQ(keepalive.texts(), (Lines{started, noService, accured, released}));
}

TEST_F(KeepaliveTest, PollsReadersWithoutFailures)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout));
    // Three poll waits, each after a poll: a line of a failed poll would come before the release.
    ASSERT_TRUE(keepalive.waitUntilSeenInWaits(3, waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured, released}));
}

TEST_F(KeepaliveTest, WithoutReadersReestablishesAboutOnceASecond)
{
    ASSERT_TRUE(startService(Readers::None));
    const auto launched = KeepaliveProcess::Clock::now();
    KeepaliveProcess keepalive;
    std::size_t from = 0;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const std::optional<std::size_t> failed = keepalive.waitForLine(noReaders, waitTimeout, from);
        ASSERT_TRUE(failed.has_value()) << "cycle " << cycle;
        from = *failed + 1;
    }
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    const auto ranAtMost = KeepaliveProcess::Clock::now() - launched;

    Lines texts = keepalive.texts();
    // Stopped while establishing, it releases the new context at once.
    if (texts.size() >= 2 && texts.back() == released && texts[texts.size() - 2] == accured) {
        texts.pop_back();
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], started);
    std::int64_t cycles = 0;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], i % 2 == 1 ? accured : noReaders) << "line " << i;
        if (i % 2 == 1) {
            ++cycles;
        }
    }
    // Each failed context is released and the next one comes only after the one-second retry wait,
    // so however late this test reads the lines, it has begun no more cycles than whole seconds it
    // ran, plus one.
    EXPECT_LE(cycles, ranAtMost / retryDelay + 1) << "cycles in " << ranAtMost / 1ms << " ms";
}

TEST_F(KeepaliveTest, ReestablishesTheContextAfterTheServiceRestarts)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout));

    m_pcscd.stop();
    const std::optional<std::size_t> lost = keepalive.waitForLine(noService, waitTimeout);
    ASSERT_TRUE(lost.has_value());
    ASSERT_EQ(*lost, 3u);
    const std::string failure = keepalive.lines()[2].text;
    EXPECT_TRUE(startsWith(failure, "-- list failed: 0x") || startsWith(failure, "-- context failed: 0x"))
        << failure;

    ASSERT_TRUE(startService(Readers::Configured));
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout, *lost));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured, failure, noService, accured, released}));
}

// Standard output into a pipe is block-buffered: the lines arrive when the program exits normally.
TEST_F(KeepaliveTest, WritesBufferedLinesAtExit)
{
    KeepaliveProcess keepalive(Output::Pipe);
    // Without a service it sleeps only in the retry wait, after its line.
    ASSERT_TRUE(keepalive.waitUntilMainThreadSleeps(waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    EXPECT_EQ(keepalive.texts(), (Lines{started, noService}));
}

class KeepaliveStopTest : public KeepaliveTest, public testing::WithParamInterface<int>
{};

// Left to run, the two-second poll wait would outlast the one second the program gives itself after
// a stop; its stop watcher would then end it without the release line. The stop comes once the
// program is seen in the wait.
TEST_P(KeepaliveStopTest, EndsThePollWaitAtOnce)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout));
    ASSERT_TRUE(keepalive.waitUntilSeenInWaits(1, waitTimeout));
    keepalive.sendSignal(GetParam());
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured, released}));
}

// Left to run, the retry wait would change only when the program ends: after it, the loop sees the
// stop before another attempt. So the time counts, taken from the program's own write of its lines
// as it ends; a slow test can only shorten it. The stop comes as the wait begins (without a service
// and with an output that takes every write, the program sleeps nowhere else): half the wait leaves
// the program ample time to react, while a wait left to run takes nearly all of its second.
TEST_P(KeepaliveStopTest, EndsTheRetryWaitAtOnce)
{
    KeepaliveProcess keepalive(Output::StampedSocket);
    ASSERT_TRUE(keepalive.waitUntilMainThreadSleeps(waitTimeout));
    keepalive.sendSignal(GetParam());
    const auto stopped = KeepaliveProcess::Clock::now();
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    ASSERT_EQ(keepalive.texts(), (Lines{started, noService}));
    const auto ended =
        std::chrono::duration_cast<std::chrono::milliseconds>(keepalive.lines().back().arrival - stopped);
    EXPECT_LT(ended.count(), (retryDelay / 2).count()) << "ms from the stop signal to the end";
}

INSTANTIATE_TEST_SUITE_P(Signals, KeepaliveStopTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "Sigint" : "Sigterm";
                         });

// Needs no PC/SC service: whatever the program prints, it writes it at exit into a closed pipe.
TEST_F(KeepaliveTest, ClosedStandardOutputDoesNotEndTheProgram)
{
    KeepaliveProcess keepalive(Output::ClosedPipe);
    ASSERT_TRUE(keepalive.waitUntilMainThreadSleeps(waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
}

TEST_F(KeepaliveTest, StopsWhileEstablishingWithAFrozenService)
{
    ASSERT_TRUE(startService(Readers::Configured));
    ASSERT_TRUE(freezeService());
    KeepaliveProcess keepalive(Output::Pipe);
    // It sleeps only in the call that waits for the frozen service's answer.
    ASSERT_TRUE(keepalive.waitUntilMainThreadSleeps(waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    // What it had printed still reaches its output.
    EXPECT_EQ(keepalive.texts(), (Lines{started}));
}

TEST_F(KeepaliveTest, StopsWhilePollingAFrozenService)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, waitTimeout));
    ASSERT_TRUE(freezeService());
    // A poll's request that the frozen service holds unread: the program waits for its answer.
    ASSERT_TRUE(keepalive.waitForUnreadRequest(m_pcscd.pid(), waitTimeout));
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
    // Stuck in the poll, it never gets to release the context.
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured}));
}

class KeepaliveFullOutputTest : public KeepaliveTest, public testing::WithParamInterface<bool>
{};

// Stuck in its final write; or, with the service frozen, stuck in a call while its buffered lines
// cannot be written either.
TEST_P(KeepaliveFullOutputTest, StopsWhileItsOutputIsFullAndNeverRead)
{
    const bool serviceFrozen = GetParam();
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive(Output::FullPipe);
    // In a call to the service or in the poll wait.
    ASSERT_TRUE(keepalive.waitUntilMainThreadSleeps(waitTimeout));
    if (serviceFrozen) {
        ASSERT_TRUE(freezeService());
    }
    keepalive.sendSignal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectExitsWithZero(keepalive));
}

INSTANTIATE_TEST_SUITE_P(Service, KeepaliveFullOutputTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Frozen" : "Answering";
                         });

namespace {

struct EndedProgramCase
{
    const char* name;
    int signal;
    const char* ending;
    std::function<bool(KeepaliveProcess&)> wait;
};

void PrintTo(const EndedProgramCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepaliveEndedTest : public KeepaliveTest, public testing::WithParamInterface<EndedProgramCase>
{};

} // namespace

// A wait for what an ended program can no longer bring ends with it, and the failure tells how the program
// ended and what it printed. Without a service the program only prints its start and the missing service.
TEST_P(KeepaliveEndedTest, AWaitEndsWithTheProgramAndTellsWhatItPrinted)
{
    const EndedProgramCase& c = GetParam();
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(noService, waitTimeout));
    keepalive.sendSignal(c.signal);
    // Ended, but its end not yet taken: the wait is the first to see it.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(keepalive.pid()), &info, WEXITED | WNOWAIT), 0);

    testing::TestPartResultArray failures;
    bool met = true;
    {
        const testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        met = c.wait(keepalive);
    }
    EXPECT_FALSE(met);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find(c.ending), std::string::npos) << message;
    EXPECT_NE(message.find(started + "\n  " + noService), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, KeepaliveEndedTest,
    testing::Values(
        EndedProgramCase{"LineAfterAStop", SIGTERM, "exited with code 0",
                         [](KeepaliveProcess& k) { return k.waitForLine(accured, waitTimeout).has_value(); }},
        EndedProgramCase{"SleepAfterAKill", SIGKILL, "was killed by signal 9",
                         [](KeepaliveProcess& k) { return k.waitUntilMainThreadSleeps(waitTimeout); }},
        EndedProgramCase{"WaitsAfterAKill", SIGKILL, "was killed by signal 9",
                         [](KeepaliveProcess& k) { return k.waitUntilSeenInWaits(2, waitTimeout); }},
        // No process of this test reads what the program sends.
        EndedProgramCase{"UnreadRequestAfterAStop", SIGTERM, "exited with code 0",
                         [](KeepaliveProcess& k) { return k.waitForUnreadRequest(getpid(), waitTimeout); }}),
    [](const testing::TestParamInfo<EndedProgramCase>& info) { return std::string(info.param.name); });
