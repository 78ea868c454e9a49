// What a running process has cost so far, read from /proc: wake-ups, CPU time and memory.
#pragma once

#include <sys/types.h>

#include <optional>

struct ProcessCounters
{
    // Context switches of all its threads, voluntary and forced: each is one wake-up.
    long long wakeUps = 0;
    double cpuMilliseconds = 0;
    long long residentKiB = 0;
    // The anonymous part of the resident memory: what is not shared with other processes' libraries.
    long long privateKiB = 0;

    // Empty when the process is gone.
    static std::optional<ProcessCounters> read(pid_t pid);
};
