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
        Terminal,   // a pseudo-terminal: line-buffered, each line is read when it is written
        Pipe,       // a pipe: block-buffered, the lines arrive when the program flushes at exit
        ClosedPipe, // a pipe whose reading end is already closed: any write fails with EPIPE
        FullPipe,   // a pipe filled to the brim that is never read: any write blocks
    };

    struct Line
    {
        std::string text;
        Clock::time_point arrival;
    };

    explicit KeepaliveProcess(Output output = Output::Terminal);
    ~KeepaliveProcess();
    KeepaliveProcess(const KeepaliveProcess&) = delete;
    KeepaliveProcess& operator=(const KeepaliveProcess&) = delete;

    // True once the program has blocked SIGINT and SIGTERM for its stop request.
    bool waitUntilStopSignalsHandled(std::chrono::milliseconds timeout);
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
    void takeLines();

    pid_t m_pid = -1;
    int m_outputFd = -1;
    int m_unreadFd = -1;
    std::string m_partial;
    std::vector<Line> m_lines;
};
