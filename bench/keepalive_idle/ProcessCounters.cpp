#include "ProcessCounters.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The value of a "Name:  value" line of a /proc status file, or 0 when it is missing.
long long statusField(const std::filesystem::path& statusFile, const std::string& name)
{
    std::ifstream status(statusFile);
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::stoll(line.substr(name.size() + 1));
        }
    }
    return 0;
}

} // namespace

std::optional<ProcessCounters> ProcessCounters::read(pid_t pid)
{
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::filesystem::directory_iterator tasks(process / "task", error);
    if (error) {
        return std::nullopt;
    }
    ProcessCounters counters;
    for (const auto& task : tasks) {
        counters.wakeUps += statusField(task.path() / "status", "voluntary_ctxt_switches") +
                            statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
        // The first field is the time the thread has run, in nanoseconds.
        long long runNanoseconds = 0;
        std::ifstream(task.path() / "schedstat") >> runNanoseconds;
        counters.cpuMilliseconds += static_cast<double>(runNanoseconds) / 1e6;
    }
    counters.residentKiB = statusField(process / "status", "VmRSS");
    counters.privateKiB = statusField(process / "status", "RssAnon");
    return counters;
}
