// pcsc-keepalive: holds a PC/SC context open and polls the reader list until SIGINT or SIGTERM.
#include <winscard.h>

#include <pthread.h>
#include <signal.h>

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

// onQuit locks g_stopMutex, which must never happen inside an asynchronous signal handler: the stop
// signals stay blocked in every thread and this thread takes the first one with sigwait. Since the
// main loop ends only after that, the thread has returned by the time main joins it.
std::thread startSignalWaiter(const sigset_t& signals)
{
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        onQuit(signal);
    });
}

} // namespace

int main()
{
    std::thread signalWaiter = startSignalWaiter(stopSignals());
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
    signalWaiter.join();
    return 0;
}
