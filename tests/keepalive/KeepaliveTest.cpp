#include "KeepaliveProcess.h"
#include "PcscdProcess.h"
#include "PrivatePcscService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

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

// The program ends with exit code 0 within `within`.
void expectExitsWithZero(KeepaliveProcess& keepalive, std::chrono::milliseconds within)
{
    const std::optional<int> status = keepalive.waitForExit(within);
    ASSERT_TRUE(status.has_value()) << "still running " << within.count() << " ms after the stop signal";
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
        const std::string reason = m_pcscd.start(readers);
        if (!reason.empty()) {
            return testing::AssertionFailure() << "could not start pcscd: " << reason;
        }
        return testing::AssertionSuccess();
    }

    PcscdProcess m_pcscd;
};

TEST_F(KeepaliveTest, ReportsMissingServiceOnceAndConnectsWhenItStarts)
{
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(noService, 3s));
    keepalive.readFor(2500ms); // two more attempts fail the same way
    EXPECT_EQ(keepalive.texts(), (Lines{started, noService}));

    ASSERT_TRUE(startService(Readers::Configured));
    ASSERT_TRUE(keepalive.waitForLine(accured, 3s));
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);
    EXPECT_EQ(keepalive.texts(), (Lines{started, noService, accured, released}));
}

TEST_F(KeepaliveTest, PollsReadersWithoutFailures)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    keepalive.readFor(5s); // three polls
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured}));
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured, released}));
}

TEST_F(KeepaliveTest, WithoutReadersReestablishesAboutOnceASecond)
{
    ASSERT_TRUE(startService(Readers::None));
    KeepaliveProcess keepalive;
    keepalive.readFor(4s);
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);

    const auto& lines = keepalive.lines();
    ASSERT_GE(lines.size(), 7u) << "expected at least three cycles in four seconds";
    EXPECT_EQ(lines[0].text, started);
    std::vector<KeepaliveProcess::Clock::time_point> cycleStarts;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, i % 2 == 1 ? accured : noReaders) << "line " << i;
        if (i % 2 == 1) {
            cycleStarts.push_back(lines[i].arrival);
        }
    }
    // The failed context is released and the next one comes only after the one-second retry wait.
    for (std::size_t i = 1; i < cycleStarts.size(); ++i) {
        EXPECT_GE(cycleStarts[i] - cycleStarts[i - 1], 900ms) << "cycle " << i;
    }
}

TEST_F(KeepaliveTest, ReestablishesTheContextAfterTheServiceRestarts)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, 3s));

    m_pcscd.stop();
    const std::optional<std::size_t> lost = keepalive.waitForLine(noService, 5s);
    ASSERT_TRUE(lost.has_value());
    ASSERT_EQ(*lost, 3u);
    const std::string failure = keepalive.lines()[2].text;
    EXPECT_TRUE(startsWith(failure, "-- list failed: 0x") || startsWith(failure, "-- context failed: 0x"))
        << failure;

    ASSERT_TRUE(startService(Readers::Configured));
    ASSERT_TRUE(keepalive.waitForLine(accured, 3s, *lost));
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);
    EXPECT_EQ(keepalive.texts(), (Lines{started, accured, failure, noService, accured, released}));
}

// Standard output into a pipe is block-buffered: the lines arrive when the program exits normally.
TEST_F(KeepaliveTest, WritesBufferedLinesAtExit)
{
    KeepaliveProcess keepalive(Output::Pipe);
    ASSERT_TRUE(keepalive.waitUntilStopSignalsHandled(3s));
    keepalive.readFor(1500ms);
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);
    EXPECT_EQ(keepalive.texts(), (Lines{started, noService}));
}

enum class StopDuring
{
    PollWait,
    RetryWait,
};

struct StopCase
{
    int signal;
    StopDuring during;
};

std::string describe(const StopCase& stop)
{
    return std::string(stop.signal == SIGINT ? "Sigint" : "Sigterm") +
           (stop.during == StopDuring::PollWait ? "DuringPollWait" : "DuringRetryWait");
}

void PrintTo(const StopCase& stop, std::ostream* out)
{
    *out << describe(stop);
}

class KeepaliveStopTest : public KeepaliveTest, public testing::WithParamInterface<StopCase>
{};

TEST_P(KeepaliveStopTest, EndsTheWaitAtOnce)
{
    const StopCase stop = GetParam();
    const bool polling = stop.during == StopDuring::PollWait;
    if (polling) {
        ASSERT_TRUE(startService(Readers::Configured));
    }
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(polling ? accured : noService, 3s));
    keepalive.readFor(100ms);

    // Well before the one-second retry wait could have run out by itself.
    keepalive.sendSignal(stop.signal);
    expectExitsWithZero(keepalive, 500ms);
    EXPECT_EQ(keepalive.texts(), polling ? (Lines{started, accured, released}) : (Lines{started, noService}));
}

INSTANTIATE_TEST_SUITE_P(Signals, KeepaliveStopTest,
                         testing::Values(StopCase{SIGTERM, StopDuring::PollWait},
                                         StopCase{SIGINT, StopDuring::PollWait},
                                         StopCase{SIGTERM, StopDuring::RetryWait},
                                         StopCase{SIGINT, StopDuring::RetryWait}),
                         [](const testing::TestParamInfo<StopCase>& info) { return describe(info.param); });

// Needs no PC/SC service: whatever the program prints, it writes it at exit into a closed pipe.
TEST_F(KeepaliveTest, ClosedStandardOutputDoesNotEndTheProgram)
{
    KeepaliveProcess keepalive(Output::ClosedPipe);
    ASSERT_TRUE(keepalive.waitUntilStopSignalsHandled(3s));
    keepalive.readFor(300ms);
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, 1s);
}

// A stop ends the program within a short grace time even when a call never returns. The deadline
// is generous: without the grace time these programs run until they are killed.
const std::chrono::milliseconds stuckStopDeadline = 10s;

TEST_F(KeepaliveTest, StopsWhileEstablishingWithAFrozenService)
{
    ASSERT_TRUE(startService(Readers::Configured));
    kill(m_pcscd.pid(), SIGSTOP);
    KeepaliveProcess keepalive(Output::Pipe);
    ASSERT_TRUE(keepalive.waitUntilStopSignalsHandled(3s));
    keepalive.readFor(1s); // the program waits for the frozen service's answer
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, stuckStopDeadline);
    // What it had printed still reaches its output.
    EXPECT_EQ(keepalive.texts(), (Lines{started}));
}

TEST_F(KeepaliveTest, StopsWhilePollingAFrozenService)
{
    ASSERT_TRUE(startService(Readers::Configured));
    KeepaliveProcess keepalive;
    ASSERT_TRUE(keepalive.waitForLine(accured, 3s));
    kill(m_pcscd.pid(), SIGSTOP);
    keepalive.readFor(3s); // the next poll waits for the frozen service's answer
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, stuckStopDeadline);
    // Stuck in the poll it cannot release the context; stopped before the poll, it is stuck in the
    // release after printing its line.
    const Lines texts = keepalive.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(Lines(texts.begin(), texts.begin() + 2), (Lines{started, accured}));
    EXPECT_LE(texts.size(), 3u);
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
    ASSERT_TRUE(keepalive.waitUntilStopSignalsHandled(3s));
    keepalive.readFor(1s);
    if (serviceFrozen) {
        kill(m_pcscd.pid(), SIGSTOP);
    }
    keepalive.sendSignal(SIGTERM);
    expectExitsWithZero(keepalive, stuckStopDeadline);
}

INSTANTIATE_TEST_SUITE_P(Service, KeepaliveFullOutputTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Frozen" : "Answering";
                         });
