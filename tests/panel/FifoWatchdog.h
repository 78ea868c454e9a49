// Keeps a test from hanging in a call that opens a FIFO: should the call not return in time, the FIFO is
// opened for writing and closed again, so that a reader waiting in open() gets an end of file, and the test
// learns that the call blocked.
#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoWatchdog
{
public:
    FifoWatchdog(const QString& path, int timeoutMs);
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Ends the watch; true when the guarded call returned before the time-out.
    bool returnedInTime();

private:
    void watch();

    const std::string path;
    const int timeoutMs;
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    bool fired = false;
    std::thread thread;
};
