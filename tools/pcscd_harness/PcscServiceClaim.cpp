/*
 * Decides whether this run may own the machine's PC/SC service. It requires root, takes an
 * exclusive flock on a shared lock file, waiting up to a bound for it, and then refuses if any
 * pcscd process exists or the pcscd socket accepts a connection. The lock is held through the open
 * descriptor until release or destruction, and each refusal that follows opening the file gives it
 * back before returning the reason.
 */
#include "PcscServiceClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const char* const lockPath = "/tmp/pcscd-test-claim.lock";
const char* const pcscdSocket = "/run/pcscd/pcscd.comm";

std::string pcscdProcesses()
{
    std::string found;
    std::error_code error;
    // Each numeric entry of /proc is a process; with the error_code form, failing to open /proc
    // sets error instead of throwing and yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string pidField, command, state;
        // The first three fields of stat are pid, command in parentheses and state; zombies are
        // skipped because they no longer run.
        if (!(stat >> pidField >> command >> state) || command != "(pcscd)" || state == "Z") {
            continue;
        }
        found += (found.empty() ? "" : ", ") + pid;
    }
    return found;
}

bool socketAnswers()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, pcscdSocket, sizeof(address.sun_path) - 1);
    // A successful connect means something listens on the socket path even when no pcscd process
    // is visible.
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return answers;
}

} // namespace

PcscServiceClaim::~PcscServiceClaim()
{
    release();
}

std::string PcscServiceClaim::claim(std::chrono::seconds lockWait)
{
    if (geteuid() != 0) {
        return "needs root: pcscd can only be started by root (it owns /run/pcscd)";
    }
    // A claim on an object that already holds the lock goes straight to the process check.
    if (m_lockFd < 0) {
        m_lockFd = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_lockFd < 0) {
            return std::string("cannot open the lock file ") + lockPath + ": " + std::strerror(errno);
        }
        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        // Non-blocking attempts every 100 ms until the deadline, so a lockWait of zero tries once;
        // any error other than EWOULDBLOCK gives up at once.
        while (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                release();
                return std::string("another test run on this machine holds the PC/SC service (lock ") +
                       lockPath + ")";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Even with the lock held, a pcscd left by someone else blocks the claim, and the lock is
    // given back.
    const std::string other = runningPcscd();
    if (!other.empty()) {
        release();
        return other + "; it was not started by this test, so it is left alone";
    }
    return {};
}

std::string PcscServiceClaim::runningPcscd()
{
    const std::string pids = pcscdProcesses();
    if (!pids.empty()) {
        return "a pcscd is running (process " + pids + ")";
    }
    if (socketAnswers()) {
        return std::string("a PC/SC service answers on ") + pcscdSocket;
    }
    return {};
}

void PcscServiceClaim::release()
{
    if (m_lockFd >= 0) {
        close(m_lockFd);
        m_lockFd = -1;
    }
}
