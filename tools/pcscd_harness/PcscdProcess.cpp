/*
 * Starts and stops a private pcscd child for a test. start enters the private PC/SC service,
 * creates a temporary work folder holding the log and an empty reader configuration, forks pcscd
 * in the foreground and polls until it serves as asked, dies or runs out of time. stop ends the
 * child with SIGTERM and escalates to SIGKILL after five seconds, and the destructor also removes
 * the work folder. m_pid holds the child while one is owned and is set to -1 once it is stopped.
 */
#include "PcscdProcess.h"
#include "PrivatePcscService.h"
#include "WaitStatus.h"

#include <winscard.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const char* const pidFile = "/run/pcscd/pcscd.pid";

std::string pcscdProgram()
{
    // Falls back to the bare name, which execvp then searches for in PATH.
    for (const char* candidate : {"/usr/sbin/pcscd", "/sbin/pcscd"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "pcscd";
}

} // namespace

PcscdProcess::~PcscdProcess()
{
    stop();
    if (!m_workDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_workDir, ignored);
    }
}

std::string PcscdProcess::start(Readers readers, std::chrono::seconds timeout)
{
    // Any earlier child is stopped first, so one object runs at most one pcscd.
    stop();
    if (const std::string reason = enterPrivatePcscService(); !reason.empty()) {
        return reason;
    }
    // The folder is made once per object and reused by later starts, while the log is truncated at
    // each start.
    if (m_workDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pcscd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            return "cannot create a folder for pcscd's log";
        }
        m_workDir = pattern;
        std::filesystem::create_directory(m_workDir + "/no-readers");
    }

    const std::string program = pcscdProgram();
    const std::string emptyConfig = m_workDir + "/no-readers";
    const std::string log = m_workDir + "/pcscd.log";
    std::vector<const char*> arguments{program.c_str(), "--foreground"};
    // With Readers::None, --config points pcscd at the empty folder instead of the system reader
    // configuration.
    if (readers == Readers::None) {
        arguments.insert(arguments.end(), {"--config", emptyConfig.c_str()});
    }
    arguments.push_back(nullptr);

    // Taken before fork so the child can tell that its parent died before prctl took effect: the
    // parent id then no longer matches and the child exits.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        m_pid = -1;
        return "cannot fork for pcscd";
    }
    if (m_pid == 0) {
        // pcscd must not outlive a test that crashes or times out.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        // pcscd's output goes to the log so that logTail can quote it; if the log cannot be
        // opened, output stays on the inherited streams.
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (logFd >= 0) {
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        // _exit is reached only when execvp fails, and it skips the atexit handlers and buffer
        // flushing the child inherited from the parent.
        execvp(arguments[0], const_cast<char* const*>(arguments.data()));
        _exit(127);
    }

    const std::string awaited = readers == Readers::Configured
                                    ? "the configured readers (is vsmartcard-vpcd installed?)"
                                    : "without readers";
    const auto started = std::chrono::steady_clock::now();
    bool toldSlow = false;
    // Each 50 ms round first checks whether pcscd died and then whether it serves; with Unbounded
    // only those two end the loop.
    while (timeout == Unbounded || std::chrono::steady_clock::now() < started + timeout) {
        int status = 0;
        if (exited(status)) {
            return "pcscd " + describeWaitStatus(status) + " at start: " + logTail();
        }
        if (serving(readers)) {
            return {};
        }
        // Without a bound, a start that never serves ends only with its caller (a test, at ctest's per-test
        // timeout): what pcscd wrote so far is told once it has taken long, so that the test's output shows
        // it.
        if (!toldSlow && std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
            std::cerr << "pcscd does not serve " << awaited << " yet, still waiting: " << logTail()
                      << std::endl;
            toldSlow = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A start that ran out of time stops its child, so no half-started pcscd is left behind.
    stop();
    return "pcscd did not serve " + awaited + " in time: " + logTail();
}

void PcscdProcess::stop()
{
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    // SIGCONT wakes a stopped child so that it can act on the SIGTERM.
    kill(m_pid, SIGCONT);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!exited(status)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            // The blocking wait reaps the killed child so no zombie remains.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

bool PcscdProcess::exited(int& status)
{
    return waitpid(m_pid, &status, WNOHANG) == m_pid;
}

bool PcscdProcess::serving(Readers readers) const
{
    // Only the pcscd started here counts, not one that is still ending: the pid file tells which.
    pid_t owner = 0;
    // A missing or unreadable pid file, or one naming another process, counts as not serving yet.
    if (!(std::ifstream(pidFile) >> owner) || owner != m_pid) {
        return false;
    }
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return false;
    }
    DWORD length = 0;
    // Only the needed length is asked for, with no buffer, and the context is released before the
    // result is judged.
    const LONG result = SCardListReaders(context, nullptr, nullptr, &length);
    SCardReleaseContext(context);
    // For None, success is pcscd reporting that no readers are available, which also shows that it
    // answers.
    if (readers == Readers::None) {
        return result == SCARD_E_NO_READERS_AVAILABLE;
    }
    // The list is a multi-string: more than its final terminator means at least one reader.
    return result == SCARD_S_SUCCESS && length > 1;
}

std::string PcscdProcess::logTail() const
{
    std::ifstream log(m_workDir + "/pcscd.log");
    std::ostringstream text;
    text << log.rdbuf();
    std::string content = text.str();
    const std::size_t limit = 2000;
    // Keeps the last 2000 bytes, e.g. a 5000-byte log is cut to its bytes from 3000 on.
    if (content.size() > limit) {
        content.erase(0, content.size() - limit);
    }
    return content.empty() ? "(pcscd wrote nothing)" : content;
}
