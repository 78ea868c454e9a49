#include "PrivatePcscService.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

const char* const serviceFolder = "/run/pcscd";

std::string failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& content)
{
    std::ofstream file(path);
    file << content;
    file.close();
    return !file.fail();
}

// Root of the new user namespace is the caller, and nobody else is known in it.
std::string mapCallerToRoot(uid_t uid, gid_t gid)
{
    // Writing the group map of an unprivileged user needs setgroups to be turned off first.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return failure("cannot map the user into its namespace");
    }
    return {};
}

std::string mountServiceFolder()
{
    // Nothing mounted here may reach the machine's own mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failure("cannot make the mounts private");
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    struct stat folder
    {};
    if (stat(serviceFolder, &folder) == 0) {
        if (mount("tmpfs", serviceFolder, "tmpfs", flags, "mode=0755") != 0) {
            return failure(std::string("cannot mount a tmpfs on ") + serviceFolder);
        }
        return {};
    }
    // Where pcscd has never run, /run/pcscd is missing and /run belongs to root: cover /run as well.
    if (mount("tmpfs", "/run", "tmpfs", flags, "mode=0755") != 0 || mkdir(serviceFolder, 0755) != 0) {
        return failure(std::string("cannot make ") + serviceFolder + " on a tmpfs over /run");
    }
    return {};
}

std::string enterNamespaces()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const bool asRoot = uid == 0;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | (asRoot ? 0 : CLONE_NEWUSER)) != 0) {
        return failure(asRoot ? "cannot make mount and network namespaces"
                              : "cannot make user, mount and network namespaces (are user namespaces "
                                "turned off?)");
    }
    const std::string reason = asRoot ? std::string() : mapCallerToRoot(uid, gid);
    return reason.empty() ? mountServiceFolder() : reason;
}

} // namespace

std::string enterPrivatePcscService()
{
    // Once only, whatever the outcome: a second try would nest namespaces in a half-made one.
    static const std::string reason = enterNamespaces();
    return reason;
}
