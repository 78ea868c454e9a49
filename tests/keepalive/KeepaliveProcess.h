// A running pcsc-keepalive whose console lines the tests read as they arrive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class KeepaliveProcess
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Output
    {
        Terminal,      // a pseudo-terminal: line-buffered, each line is read when it is written
        Pipe,          // a pipe: block-buffered, the lines arrive when the program flushes at exit
        StampedSocket, // a local socket, block-buffered like the pipe, whose kernel stamps each write
        ClosedPipe,    // a pipe whose reading end is already closed: any write fails with EPIPE
        FullPipe,      // a pipe filled to the brim that is never read: any write blocks
    };

    struct Line
    {
        std::string text;
        // When the test read it; for a StampedSocket, when the program wrote it.
        Clock::time_point arrival;
    };

    explicit KeepaliveProcess(Output output = Output::Terminal);
    ~KeepaliveProcess();
    KeepaliveProcess(const KeepaliveProcess&) = delete;
    KeepaliveProcess& operator=(const KeepaliveProcess&) = delete;

    // True once the program has blocked SIGINT and SIGTERM for its stop request and its main thread
    // sleeps: where no call and no write can block (no service, an output that takes every write), only
    // in one of its waits.
    bool waitUntilMainThreadSleeps(std::chrono::milliseconds timeout);
    // Index of the first line equal to `text` at or after `from`, once it has arrived.
    std::optional<std::size_t> waitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                           std::size_t from = 0);
    // Reads what arrives during `duration`.
    void readFor(std::chrono::milliseconds duration);
    void sendSignal(int signal);
    // The wait status once the program has ended, reading its remaining output.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    const std::vector<Line>& lines() const { return m_lines; }
    std::vector<std::string> texts() const;

private:
    void readUntil(Clock::time_point deadline);
    // What arrived in one read or one stamped write; 0 at the end of the output.
    ssize_t readSome(char* buffer, std::size_t size, Clock::time_point& arrival);
    void takeLines(Clock::time_point arrival);

    pid_t m_pid = -1;
    int m_outputFd = -1;
    bool m_stamped = false;
    int m_unreadFd = -1;
    std::string m_partial;
    std::vector<Line> m_lines;
};
