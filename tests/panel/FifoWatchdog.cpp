/*
 * A watcher thread waits on the condition variable for timeoutMs. If returnedInTime() does not set
 * done first, it marks fired and opens and closes the FIFO for writing every 50 ms until done, so
 * that a reader blocked in open() gets released. returnedInTime() sets done under the mutex, wakes
 * the thread and joins it; the destructor calls it too.
 */
#include "FifoWatchdog.h"

#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

FifoWatchdog::FifoWatchdog(const QString& path, int timeoutMs)
    : path(QFile::encodeName(path).toStdString()), timeoutMs(timeoutMs), thread([this] { watch(); })
{}

FifoWatchdog::~FifoWatchdog()
{
    returnedInTime();
}

bool FifoWatchdog::returnedInTime()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    stopped.notify_all();
    if (thread.joinable())
        thread.join();
    // fired is read after the join, so the thread no longer writes it.
    return !fired;
}

void FifoWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form also covers spurious wake-ups and a done set before the wait began.
    if (stopped.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done; }))
        return;
    fired = true;
    // Non-blocking, the open for writing fails until a reader waits; it is tried until the call is over.
    while (!done) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0)
            ::close(descriptor);
        stopped.wait_for(lock, std::chrono::milliseconds(50), [this] { return done; });
    }
}
