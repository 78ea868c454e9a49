// How a child process ended, told from the status that waitpid gave.
#pragma once

#include <sys/wait.h>

#include <cstring>
#include <string>

// "exited with code 3", or "was killed by signal 9 (Killed)".
inline std::string describeWaitStatus(int status)
{
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with code " + std::to_string(WEXITSTATUS(status));
}
