// File system faults that this machine cannot bring about for real, injected into the calls of the thread
// that holds the guard: an fsync that fails, as a full disk with delayed allocation or a quota on a network
// file system reports a write only then; a file system that cannot make files without a name; and a user who
// may not give a file its owner or group, as an unprivileged user meets in the file of another user.
#pragma once

class FileSystemFault
{
public:
    enum class Kind
    {
        FsyncFails,     // fsync fails with EIO
        NoUnnamedFiles, // open with O_TMPFILE fails with EOPNOTSUPP
        ChownRefused    // fchown fails with EPERM
    };

    explicit FileSystemFault(Kind kind);
    ~FileSystemFault();
    FileSystemFault(const FileSystemFault&) = delete;
    FileSystemFault& operator=(const FileSystemFault&) = delete;

private:
    const Kind kind;
};
