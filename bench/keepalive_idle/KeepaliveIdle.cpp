// Benchmark: wake-ups, CPU time and memory of an idle pcsc-keepalive with a reader present, against
// a PC/SC client that only holds a context and sleeps, both measured over the same interval.
#include "PcscdProcess.h"
#include "PrivatePcscService.h"
#include "ProcessCounters.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A measured program with its standard output thrown away; terminated when this object goes.
class MeasuredProcess
{
public:
    explicit MeasuredProcess(const char* program)
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~MeasuredProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    MeasuredProcess(const MeasuredProcess&) = delete;
    MeasuredProcess& operator=(const MeasuredProcess&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

struct Measurement
{
    double wakeUpsPerSecond;
    double cpuMilliseconds;
    long long residentKiB;
    long long privateKiB;
};

void printRow(const char* name, const Measurement& m)
{
    std::printf("  %-38s %10.2f %10.2f %10lld %10lld\n", name, m.wakeUpsPerSecond, m.cpuMilliseconds,
                m.residentKiB, m.privateKiB);
}

std::string ratio(double value, double baseline)
{
    if (baseline <= 0) {
        return "n/a (baseline 0)";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2fx", value / baseline);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds, default 20]\n", argv[0]);
        return 2;
    }
    // The pcscd started here and both measured programs meet in a /run/pcscd of their own.
    std::string reason = enterPrivatePcscService();
    if (!reason.empty()) {
        std::fprintf(stderr, "keepalive_idle: not run: %s\n", reason.c_str());
        return 1;
    }
    PcscdProcess pcscd;
    reason = pcscd.start(PcscdProcess::Readers::Configured);
    if (!reason.empty()) {
        std::fprintf(stderr, "keepalive_idle: not run: %s\n", reason.c_str());
        return 1;
    }

    MeasuredProcess baseline(BASELINE_PROGRAM);
    MeasuredProcess keepalive(KEEPALIVE_PROGRAM);
    // Let both load their libraries and establish their contexts before counting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto baselineStart = ProcessCounters::read(baseline.pid());
    const auto keepaliveStart = ProcessCounters::read(keepalive.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto baselineEnd = ProcessCounters::read(baseline.pid());
    const auto keepaliveEnd = ProcessCounters::read(keepalive.pid());
    if (!baselineStart || !keepaliveStart || !baselineEnd || !keepaliveEnd) {
        std::fprintf(stderr, "keepalive_idle: a measured program ended early\n");
        return 1;
    }

    const auto measure = [seconds](const ProcessCounters& start, const ProcessCounters& end) {
        return Measurement{static_cast<double>(end.wakeUps - start.wakeUps) / seconds,
                           end.cpuMilliseconds - start.cpuMilliseconds, end.residentKiB, end.privateKiB};
    };
    const Measurement base = measure(*baselineStart, *baselineEnd);
    const Measurement own = measure(*keepaliveStart, *keepaliveEnd);

    std::printf("keepalive_idle: %d s idle with a reader present (pcscd with vsmartcard-vpcd)\n", seconds);
    std::printf("  %-38s %10s %10s %10s %10s\n", "", "wake-ups/s", "CPU ms", "RSS KiB", "anon KiB");
    printRow("baseline (holds a context, sleeps)", base);
    printRow("pcsc-keepalive", own);
    std::printf("ratio to baseline: wake-ups %s, CPU %s, RSS %s\n",
                ratio(own.wakeUpsPerSecond, base.wakeUpsPerSecond).c_str(),
                ratio(own.cpuMilliseconds, base.cpuMilliseconds).c_str(),
                ratio(static_cast<double>(own.residentKiB), static_cast<double>(base.residentKiB)).c_str());
    const double extraWakeUps = own.wakeUpsPerSecond - base.wakeUpsPerSecond;
    const long long extraKiB = own.residentKiB - base.residentKiB;
    std::printf("beyond baseline: %.2f wake-ups/s (target <= 1: %s), %lld KiB RSS (target <= 1024: %s)\n",
                extraWakeUps, extraWakeUps <= 1.0 ? "met" : "missed", extraKiB,
                extraKiB <= 1024 ? "met" : "missed");
    return 0;
}
