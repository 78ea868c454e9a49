// A running pcsc-keepalive whose console lines the tests read as they arrive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class KeepaliveProcess
{
public:
    using Clock = std::chrono::steady_clock;
    // The time-out of a wait that ends only when what it waits for comes.
    static constexpr std::chrono::milliseconds Unbounded = std::chrono::milliseconds::max();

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

    // The waits for what the running program brings (all but waitForExit) also end when it has ended, and
    // then fail the test with how it ended and the lines it printed that no such failure has shown yet.

    // True once the program has blocked SIGINT and SIGTERM for its stop request and its main thread
    // sleeps: where no call and no write can block (no service, an output that takes every write), only
    // in one of its waits.
    bool waitUntilMainThreadSleeps(std::chrono::milliseconds timeout);
    // True once the main thread has been seen asleep in `count` different waits of the program's own:
    // in the futex call of its condition variable (a PC/SC call waits on a socket, a write in the write
    // call). Between two of them the program has made one more turn of its loop.
    bool waitUntilSeenInWaits(int count, std::chrono::milliseconds timeout);
    // True once bytes that the program sent over a local connection to the process `service` lie unread
    // at the service's end: with the service stopped, a request whose answer the program waits for in
    // vain.
    bool waitForUnreadRequest(pid_t service, std::chrono::milliseconds timeout);
    // Index of the first line equal to `text` at or after `from`, once it has arrived.
    std::optional<std::size_t> waitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                           std::size_t from = 0);
    void sendSignal(int signal);
    // The wait status once the program has ended, reading its remaining output.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    const std::vector<Line>& lines() const { return m_lines; }
    std::vector<std::string> texts() const;
    // The program's process id until its end has been taken; -1 from then on.
    pid_t pid() const { return m_pid; }

private:
    // Polls, reading the output meanwhile, until `holds` does (true), the time-out passes or the program has
    // ended (false).
    bool pollUntil(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                   const std::string& awaited);
    // Whether the program has ended; once it has, its wait status is taken and the rest of its output read.
    bool ended();
    // How often the main thread has gone to sleep so far, when it sleeps in one of its waits now.
    std::optional<unsigned long> currentWait() const;
    unsigned long mainThreadSleeps() const;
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
    int m_status = 0;
    // The lines that a failure has shown.
    std::size_t m_linesShown = 0;
};
