// File system faults that this machine cannot bring about for real, injected into the calls of the thread
// that holds the guard: an fsync that fails, as a full disk with delayed allocation or a quota on a network
// file system reports a write only then; a file system that cannot make files without a name; an owner,
// group or access list that the system refuses or fails to give a file, as an unprivileged user meets in the
// file of another user or a file system meets on a failing disk; and a folder that lets files be added but
// not renamed or removed, which only a privileged user can make.
#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

class FileSystemFault
{
public:
    enum class Kind
    {
        FsyncFails,        // fsync fails with the error
        NoUnnamedFiles,    // open with O_TMPFILE fails with EOPNOTSUPP
        ChownFails,        // fchown fails with the error
        AclUnreadable,     // reading a file's access list fails with the error
        AclUnsettable,     // setting or removing a file's access list fails with the error
        NothingLetGo,      // rename and unlink fail with EPERM
        AppendOnlyFolders, // as NothingLetGo, and statx says that every folder is append-only
        OwnedByAnother,    // lstat says that a regular file is of user and group 54321
        Count
    };

    explicit FileSystemFault(Kind kind, int error = 0);
    ~FileSystemFault();
    FileSystemFault(const FileSystemFault&) = delete;
    FileSystemFault& operator=(const FileSystemFault&) = delete;

private:
    const Kind kind;
};

// The fault where `inject` holds, none otherwise.
inline std::optional<FileSystemFault> faultWhere(bool inject, FileSystemFault::Kind kind, int error = 0)
{
    if (!inject)
        return std::nullopt;
    return std::optional<FileSystemFault>(std::in_place, kind, error);
}

// The permission bits of every file this thread creates, as they are the moment it exists, while the guard
// is held.
class CreatedFileModes
{
public:
    CreatedFileModes();
    ~CreatedFileModes();
    CreatedFileModes(const CreatedFileModes&) = delete;
    CreatedFileModes& operator=(const CreatedFileModes&) = delete;

    const std::vector<mode_t>& modes() const { return seen; }

private:
    std::vector<mode_t> seen;
};
