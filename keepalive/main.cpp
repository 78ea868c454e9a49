// pcsc-keepalive: holds a PC/SC context open and polls the reader list until SIGINT or SIGTERM.
#include <winscard.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_stopMutex;
std::condition_variable g_stopConditional;
// Set under g_stopMutex once main has written its last line and no longer needs any call to return.
bool g_finished = false;

// A PC/SC call to a service that does not answer, or a write to an output nobody reads, can block
// for ever; after a stop request main gets this long to end by itself.
const std::chrono::seconds stopGrace(1);
const int stopExitCode = 0;

void onQuit(int /*signal*/)
{
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_stop = true;
    }
    g_stopConditional.notify_all();
}

// Returns true when the full duration passed without a stop request, false as soon as one is made.
template <class Duration>
bool wait_stop(Duration duration)
{
    std::unique_lock<std::mutex> lock(g_stopMutex);
    return !g_stopConditional.wait_for(lock, duration, [] { return g_stop.load(); });
}

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Ends the process while main is stuck in a call. The lines main has printed are still written
// unless main is stuck writing them; an output nobody reads blocks this flush too, and the alarm
// ends that one.
[[noreturn]] void endWhileStuck()
{
    std::signal(SIGALRM, [](int) { _exit(stopExitCode); });
    alarm(1);
    if (ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
    }
    _exit(stopExitCode);
}

// onQuit locks g_stopMutex, which must never happen inside an asynchronous signal handler: the stop
// signals stay blocked in every thread and this thread takes the first one with sigwait. It then
// ends the process itself when main is still stuck in a call after the grace time; otherwise main,
// which ends only after the stop request, joins it.
std::thread startStopWatcher(const sigset_t& signals)
{
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        onQuit(signal);
        // Still holding the lock when the grace time has run out keeps main from ending meanwhile.
        std::unique_lock<std::mutex> lock(g_stopMutex);
        if (!g_stopConditional.wait_for(lock, stopGrace, [] { return g_finished; })) {
            endWhileStuck();
        }
    });
}

// Writes out what is still buffered while the grace time runs, so that nothing blocks after it.
void finish()
{
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_finished = true;
    }
    g_stopConditional.notify_all();
}

} // namespace

int main()
{
    std::thread stopWatcher = startStopWatcher(stopSignals());
    std::signal(SIGPIPE, SIG_IGN);

    SCARDCONTEXT context = 0;
    bool contextHeld = false;
    std::puts("-- start");
    const std::chrono::seconds retryDelay(1);
    const std::chrono::seconds pollDelay(2);
    LONG lastError = 0;

    const auto releaseContext = [&] {
        SCardReleaseContext(context);
        context = 0;
        contextHeld = false;
    };

    while (!g_stop) {
        LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (result != SCARD_S_SUCCESS) {
            if (result != lastError) {
                lastError = result;
                std::printf("-- no context. error: %d\n",
                            static_cast<int>(static_cast<std::int32_t>(result)));
            }
            if (!wait_stop(retryDelay)) {
                break;
            }
            continue;
        }
        contextHeld = true;
        lastError = 0;
        std::puts("-- context accured");

        while (!g_stop) {
            result = SCardIsValidContext(context);
            if (result != SCARD_S_SUCCESS) {
                std::printf("-- context failed: 0x%lX\n", static_cast<long>(result));
                releaseContext();
                break;
            }
            DWORD length = 0;
            result = SCardListReaders(context, nullptr, nullptr, &length);
            if (result != SCARD_S_SUCCESS && result != SCARD_E_INSUFFICIENT_BUFFER) {
                std::printf("-- list failed: 0x%lX\n", static_cast<long>(result));
                releaseContext();
                break;
            }
            if (!wait_stop(pollDelay)) {
                break;
            }
        }
        // Still holding the context here means the poll loop ended on a stop request.
        if (contextHeld || !wait_stop(retryDelay)) {
            break;
        }
    }

    if (contextHeld) {
        std::puts("-- release context");
        releaseContext();
    }
    finish();
    stopWatcher.join();
    return stopExitCode;
}
