/*
 * Starts the program named by KEEPALIVE_PROGRAM as a child whose standard output goes to a
 * pseudo-terminal, a pipe or a time-stamping local socket, and collects that output into lines
 * while the tests wait. Each wait loops in steps of at most ten milliseconds: it checks its
 * condition, then reads output until the step ends, so a line-buffered child never blocks on a
 * full terminal. The conditions look at the child from outside, through its /proc status and
 * syscall files and the kernel's socket diagnostics. Once waitpid reaps the child, m_pid becomes
 * -1, the rest of its output is read, and later waits fail the test with the lines not yet shown.
 */
#include "KeepaliveProcess.h"
#include "WaitStatus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// When a wait of that length ends; never for an unbounded one.
KeepaliveProcess::Clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
{
    // For example, 500 ms gives now plus 500 ms; adding Unbounded to now would overflow, so it
    // maps to the latest time point.
    return timeout == KeepaliveProcess::Unbounded ? KeepaliveProcess::Clock::time_point::max()
                                                  : KeepaliveProcess::Clock::now() + timeout;
}

[[noreturn]] void runKeepalive(pid_t parent)
{
    // The death signal kills the child if the test process dies; the getppid check catches a
    // parent that died before prctl took effect, when no signal would come.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    // _exit, not exit, so a failed exec neither runs the test's atexit handlers nor flushes its
    // copied stdio buffers.
    execl(KEEPALIVE_PROGRAM, KEEPALIVE_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
}

void fill(int pipeFd)
{
    const int flags = fcntl(pipeFd, F_GETFL);
    fcntl(pipeFd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '#');
    // Writes 4096-byte blocks until one fails with EAGAIN, then single bytes into the space too
    // small for a whole block, leaving the pipe completely full.
    for (const std::size_t size : {block.size(), std::size_t(1)}) {
        while (write(pipeFd, block.data(), size) > 0) {
        }
    }
    // Blocking again, so that the program's writes wait rather than fail.
    fcntl(pipeFd, F_SETFL, flags);
}

// The kernel stamps with the wall clock; the write lies as far back on the steady clock.
KeepaliveProcess::Clock::time_point writeTime(msghdr& message)
{
    // Looks for the SCM_TIMESTAMPNS message that SO_TIMESTAMPNS attaches to each received write.
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(control), sizeof(stamp));
            const std::chrono::system_clock::time_point written(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
            // Wall and steady times can't be compared directly; a stamp 3 ms older than the wall
            // clock now gives the steady clock now minus 3 ms.
            return KeepaliveProcess::Clock::now() - (std::chrono::system_clock::now() - written);
        }
    }
    throw std::runtime_error("a write of the program came without its time stamp");
}

// Closes the descriptor on scope exit, so the netlink socket is released on each throw in
// holdsUnreadBytes.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The inode numbers of the sockets that the process holds open.
std::set<std::uint32_t> socketsOf(pid_t pid)
{
    std::set<std::uint32_t> inodes;
    std::error_code ignored;
    // Each link reads like "socket:[12345]"; errors are ignored, so a process that has gone yields
    // an empty set.
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        const std::string prefix = "socket:[";
        if (target.compare(0, prefix.size(), prefix) == 0) {
            // stoul stops at the closing bracket.
            inodes.insert(static_cast<std::uint32_t>(std::stoul(target.substr(prefix.size()))));
        }
    }
    return inodes;
}

// Whether one of the `holders` is a connected local socket with unread bytes whose peer is one of the
// `senders`. The kernel's socket diagnostics list the sockets of this network namespace.
bool holdsUnreadBytes(const std::set<std::uint32_t>& holders, const std::set<std::uint32_t>& senders)
{
    const FileDescriptor diagnostics(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diagnostics.get() < 0) {
        throw std::runtime_error("cannot open the socket diagnostics");
    }
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    // Diagnostics report a connected Unix socket in the state TCP_ESTABLISHED, so only connected
    // sockets come back.
    query.request.udiag_states = 1U << TCP_ESTABLISHED;
    // Each socket's peer inode and queue lengths come back as attributes after the fixed message.
    query.request.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
    if (send(diagnostics.get(), &query, sizeof(query), 0) != static_cast<ssize_t>(sizeof(query))) {
        throw std::runtime_error("cannot ask for the local sockets");
    }
    bool found = false;
    // A dump spans several datagrams; reading goes on until NLMSG_DONE, so found is returned only
    // after the whole list has been drained.
    for (;;) {
        alignas(nlmsghdr) char buffer[32768];
        const ssize_t received = recv(diagnostics.get(), buffer, sizeof(buffer), 0);
        if (received <= 0) {
            throw std::runtime_error("the list of local sockets broke off");
        }
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                return found;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                throw std::runtime_error("the socket diagnostics refused the query");
            }
            const auto* socketInfo = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
            // The attributes follow the aligned unix_diag_msg and fill the rest of the message.
            int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(*socketInfo)));
            auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(NLMSG_DATA(message)) +
                                                        NLMSG_ALIGN(sizeof(*socketInfo)));
            // A socket without the queue attribute keeps udiag_rqueue 0 and so never matches.
            std::uint32_t peer = 0;
            unix_diag_rqlen queues{};
            for (; RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == UNIX_DIAG_PEER) {
                    std::memcpy(&peer, RTA_DATA(attribute), sizeof(peer));
                } else if (attribute->rta_type == UNIX_DIAG_RQLEN) {
                    std::memcpy(&queues, RTA_DATA(attribute), sizeof(queues));
                }
            }
            // Matches a socket of the service with unread bytes whose peer inode belongs to the
            // program.
            if (queues.udiag_rqueue > 0 && holders.count(socketInfo->udiag_ino) && senders.count(peer)) {
                found = true;
            }
        }
    }
}

} // namespace

KeepaliveProcess::KeepaliveProcess(Output output)
{
    // Taken before forking so that the child can compare it with its own parent.
    const pid_t parent = getpid();
    if (output == Output::Terminal) {
        // The child gets the terminal as its standard streams; m_outputFd receives the master end.
        m_pid = forkpty(&m_outputFd, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            runKeepalive(parent);
        }
        // A pcscd started later must not hold the terminal open.
        fcntl(m_outputFd, F_SETFD, FD_CLOEXEC);
    } else {
        int pipeFds[2];
        if (output == Output::StampedSocket) {
            // Unlike a datagram socket, a packet socket tells the reader when the program has ended.
            const int on = 1;
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pipeFds) != 0 ||
                setsockopt(pipeFds[0], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) {
                throw std::runtime_error("cannot make a time-stamping socket");
            }
            m_stamped = true;
        } else if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        // Filled before the fork, so the child's first write already blocks.
        if (output == Output::FullPipe) {
            fill(pipeFds[1]);
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Only standard output is redirected; dup2 leaves the copy without close-on-exec,
            // while both original ends close at exec.
            dup2(pipeFds[1], STDOUT_FILENO);
            runKeepalive(parent);
        }
        // Closing the parent's write end lets the reader see the end of output once the child's
        // copy closes.
        close(pipeFds[1]);
        if (output == Output::Pipe || output == Output::StampedSocket) {
            m_outputFd = pipeFds[0];
        } else if (output == Output::FullPipe) {
            m_unreadFd = pipeFds[0];
        } else {
            // ClosedPipe: with no reader left, each write of the child fails with EPIPE.
            close(pipeFds[0]);
        }
    }
    // A failed fork or forkpty leaves m_pid negative.
    if (m_pid < 0) {
        throw std::runtime_error("cannot start " KEEPALIVE_PROGRAM);
    }
}

KeepaliveProcess::~KeepaliveProcess()
{
    // Only a child that ended() has not reaped yet; SIGKILL can't be caught, so the waitpid
    // returns.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_outputFd, m_unreadFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool KeepaliveProcess::waitUntilMainThreadSleeps(std::chrono::milliseconds timeout)
{
    // SigBlk is a hex mask in which bit n-1 stands for signal n: SIGINT 2 and SIGTERM 15 give
    // 0x4002.
    const unsigned long stopSignals = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
    return pollUntil(
        [this, stopSignals] {
            // The process's status is its main thread's.
            std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
            std::string field;
            char state = '?';
            unsigned long blocked = 0;
            while (status >> field) {
                if (field == "State:") {
                    status >> state;
                } else if (field == "SigBlk:") {
                    status >> std::hex >> blocked;
                }
            }
            // State S is an interruptible sleep.
            return (blocked & stopSignals) == stopSignals && state == 'S';
        },
        timeout, "its main thread to sleep with the stop signals blocked");
}

bool KeepaliveProcess::waitUntilSeenInWaits(int count, std::chrono::milliseconds timeout)
{
    // seen lives across polls, so the same wait sampled twice counts once.
    std::set<unsigned long> seen;
    return pollUntil(
        [this, count, &seen] {
            if (const std::optional<unsigned long> wait = currentWait()) {
                seen.insert(*wait);
            }
            return static_cast<int>(seen.size()) >= count;
        },
        timeout, "its main thread in " + std::to_string(count) + " waits of its own");
}

std::optional<unsigned long> KeepaliveProcess::currentWait() const
{
    // The call it sleeps in belongs to the sleep counted last only when no sleep began meanwhile.
    const unsigned long before = mainThreadSleeps();
    // Its first field is the number of the system call the main thread is blocked in.
    std::ifstream syscall("/proc/" + std::to_string(m_pid) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) {
        return std::nullopt; // "running"
    }
    bool inFutex = number == SYS_futex;
#ifdef SYS_futex_time64
    inFutex = inFutex || number == SYS_futex_time64;
#endif
    // The counts before and after must agree; otherwise the thread woke and slept again between
    // the reads and the futex may be a later wait.
    if (!inFutex || mainThreadSleeps() != before) {
        return std::nullopt;
    }
    // The count names the wait: counts 17 and 19 both seen in futex mean two different waits.
    return before;
}

unsigned long KeepaliveProcess::mainThreadSleeps() const
{
    // The process's status is its main thread's.
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string field;
    while (status >> field) {
        // This count grows by one each time the thread blocks of its own accord.
        if (field == "voluntary_ctxt_switches:") {
            unsigned long sleeps = 0;
            status >> sleeps;
            return sleeps;
        }
    }
    // 0 when the field is missing, as for a process that has gone.
    return 0;
}

bool KeepaliveProcess::waitForUnreadRequest(pid_t service, std::chrono::milliseconds timeout)
{
    // Both socket sets are read again on every poll, since either process may open new connections
    // meanwhile.
    return pollUntil([this, service] { return holdsUnreadBytes(socketsOf(service), socketsOf(m_pid)); },
                     timeout, "a request that the service holds unread");
}

std::optional<std::size_t> KeepaliveProcess::waitForLine(const std::string& text,
                                                         std::chrono::milliseconds timeout, std::size_t from)
{
    std::optional<std::size_t> found;
    pollUntil(
        [this, &text, from, &found] {
            // Scans from `from` on every check, so lines read during a step are found at the next
            // one.
            for (std::size_t i = from; i < m_lines.size() && !found; ++i) {
                if (m_lines[i].text == text) {
                    found = i;
                }
            }
            return found.has_value();
        },
        timeout, "the line \"" + text + "\"");
    // Empty on a time-out or when the program ended first.
    return found;
}

void KeepaliveProcess::sendSignal(int signal)
{
    kill(m_pid, signal);
}

std::optional<int> KeepaliveProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        // Here the end is what is awaited, so it adds no failure as pollUntil does.
        if (ended()) {
            return m_status;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        // Reading during each step keeps the terminal or socket drained, so the program's writes
        // don't stall while the test waits.
        const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        readUntil(step);
        std::this_thread::sleep_until(step);
    }
}

bool KeepaliveProcess::pollUntil(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                                 const std::string& awaited)
{
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        // Checked before ended(), so a condition that already holds wins even when the program has
        // just ended.
        if (holds()) {
            return true;
        }
        if (ended()) {
            std::ostringstream lines;
            // Advancing m_linesShown makes a later failure list only lines no failure has listed
            // yet.
            for (; m_linesShown < m_lines.size(); ++m_linesShown) {
                lines << "\n  " << m_lines[m_linesShown].text;
            }
            ADD_FAILURE() << "pcsc-keepalive " << describeWaitStatus(m_status)
                          << " while the test waited for " << awaited << "; its lines not shown before:"
                          << (lines.str().empty() ? std::string(" none") : lines.str());
            return false;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        readUntil(step);
        std::this_thread::sleep_until(step);
    }
}

bool KeepaliveProcess::ended()
{
    if (m_pid < 0) {
        return true;
    }
    int status = 0;
    // With WNOHANG the result is 0 while the child runs; only m_pid itself means it was reaped.
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) {
        return false;
    }
    // From here on, pid() gives -1 and the destructor kills nothing.
    m_pid = -1;
    m_status = status;
    // Whatever it wrote is buffered already; the end of the output follows at once.
    readUntil(Clock::now() + std::chrono::seconds(2));
    return true;
}

std::vector<std::string> KeepaliveProcess::texts() const
{
    std::vector<std::string> texts;
    for (const Line& line : m_lines) {
        texts.push_back(line.text);
    }
    return texts;
}

void KeepaliveProcess::readUntil(Clock::time_point deadline)
{
    while (m_outputFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{m_outputFd, POLLIN, 0};
        const int polled =
            poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return;
        }
        char buffer[65536];
        Clock::time_point arrival;
        // A poll error other than EINTR counts as the end of output.
        const ssize_t count = polled > 0 ? readSome(buffer, sizeof(buffer), arrival) : -1;
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // End of output (a pseudo-terminal reports EIO once the program has closed it).
            close(m_outputFd);
            m_outputFd = -1;
            // A last line without a newline is kept, stamped with the current time.
            if (!m_partial.empty()) {
                m_lines.push_back({m_partial, Clock::now()});
                m_partial.clear();
            }
            return;
        }
        m_partial.append(buffer, static_cast<std::size_t>(count));
        takeLines(arrival);
    }
}

ssize_t KeepaliveProcess::readSome(char* buffer, std::size_t size, Clock::time_point& arrival)
{
    if (!m_stamped) {
        arrival = Clock::now();
        return read(m_outputFd, buffer, size);
    }
    iovec data{buffer, size};
    // Room for exactly one control message carrying a timespec.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t count = recvmsg(m_outputFd, &message, 0);
    if (count > 0) {
        // A packet socket drops whatever part of a write exceeds the buffer, so a cut write is an
        // error.
        if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
            throw std::runtime_error("a write of the program did not fit the reading buffer");
        }
        arrival = writeTime(message);
    }
    return count;
}

void KeepaliveProcess::takeLines(Clock::time_point arrival)
{
    std::size_t end;
    // Each line completed by one read shares that read's arrival time; an unfinished tail waits in
    // m_partial.
    while ((end = m_partial.find('\n')) != std::string::npos) {
        std::string text = m_partial.substr(0, end);
        // The terminal turns each line end into "\r\n".
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        m_lines.push_back({std::move(text), arrival});
        m_partial.erase(0, end + 1);
    }
}
