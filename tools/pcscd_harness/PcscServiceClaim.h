// Claims the machine's single PC/SC service for one test or benchmark run on this machine.
#pragma once

#include <chrono>
#include <string>

// pcscd always serves /run/pcscd, so only one user of it can run per machine, whichever worktree or
// build it comes from. A claim needs root (pcscd owns /run/pcscd), takes a lock file that every
// claim on this machine shares, and requires that no pcscd started by anyone else is running.
class PcscServiceClaim
{
public:
    PcscServiceClaim() = default;
    ~PcscServiceClaim();
    PcscServiceClaim(const PcscServiceClaim&) = delete;
    PcscServiceClaim& operator=(const PcscServiceClaim&) = delete;

    // Empty when the service is ours until this object goes; otherwise the reason why it is not.
    std::string claim(std::chrono::seconds lockWait = std::chrono::seconds(30));

    // Describes a pcscd that is running or answering on its socket, or is empty when there is none.
    static std::string runningPcscd();

private:
    void release();

    int m_lockFd = -1;
};
