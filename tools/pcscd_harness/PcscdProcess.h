// A pcscd started in the foreground for one test or benchmark, stopped again by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// It runs in the caller's private PC/SC service place (see enterPrivatePcscService), which start()
// enters when the caller has not yet.
class PcscdProcess
{
public:
    enum class Readers
    {
        Configured, // the system's reader configuration (vsmartcard-vpcd's two virtual readers)
        None,       // an empty reader configuration folder: the service has no reader
    };

    PcscdProcess() = default;
    ~PcscdProcess();
    PcscdProcess(const PcscdProcess&) = delete;
    PcscdProcess& operator=(const PcscdProcess&) = delete;

    // A time-out for start() that never passes: the wait ends only when the service answers or ends.
    static constexpr std::chrono::seconds Unbounded = std::chrono::seconds::max();

    // Empty once the service answers with the expected readers; otherwise why it does not, and
    // nothing is left running.
    std::string start(Readers readers, std::chrono::seconds timeout = std::chrono::seconds(10));
    // Terminates the pcscd started here, if any, stopped (SIGSTOP) or not, and waits for it to end.
    void stop();

    pid_t pid() const { return m_pid; }

private:
    bool serving(Readers readers) const;
    bool exited(int& status);
    std::string logTail() const;

    pid_t m_pid = -1;
    std::string m_workDir;
};
