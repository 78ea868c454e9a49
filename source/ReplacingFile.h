// ReplacingFile: writes a file at a path the user chose so that the path holds either what was there before
// or the whole new file, never a part of it, wherever the file can be replaced without changing who may read
// it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/stat.h>

class ReplacingFile
{
public:
    explicit ReplacingFile(const QString& target);
    // Unless committed, what was written is discarded.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Prepares the file to write. False when the path holds something that is not ours to replace (a folder,
    // a FIFO, a device, a file the user may not write) or when nothing can be written there; what was there
    // is then untouched.
    bool open();
    QFile& file() { return output; }

    // Whether an entry of a folder is the file at the chosen path or the one being written, whatever its
    // name.
    bool isTargetOrOutput(const struct stat& folder, const char* name, const struct stat& entry) const;

    // Brings the file to the disk and puts it at the chosen path. False, with what was there kept and what
    // was written discarded, when any of that fails.
    bool commit();

    // Drops what was written and leaves what was at the path.
    void discard();
    // The file written beside the target that the folder did not let go, empty when none is left.
    QString leftover() const { return QFile::decodeName(undeletable); }

private:
    enum class Way
    {
        None,
        Unnamed, // a file without a name in the target's folder, linked in when complete
        Named,   // a hidden file beside the target, renamed over it when complete
        InPlace // the target itself: where no file beside it can take its place, or once a new file is linked
                // in at the chosen name
    };

    enum class Takeover
    {
        Done,
        NotPermitted, // the new file cannot have the owner, group or access of the file it stands for
        Failed
    };

    const QByteArray target;
    const QByteArray folder;
    QFile output;
    Way way = Way::None;
    QByteArray temporary; // the name of the file beside the target while it has one
    QByteArray undeletable;
    struct stat existing = {};
    bool targetExists = false;
    bool folderAppendOnly = false; // entries may be added to the folder but not removed or replaced
    struct stat folderStatus = {};
    struct stat outputStatus = {};

    bool replacesRegularFile() const;
    bool isFolderAppendOnly() const;
    int existingForWriting();
    int chooseFile(int inPlace);
    int replaceRegularFile(int inPlace);
    int replaceLink();
    int writeInPlace(int inPlace);
    int createBeside(mode_t mode, int& error);
    int createUnnamed(mode_t mode, int& error);
    int createNamed(mode_t mode, int& error);
    Takeover takeOver(int descriptor, int replaced);
    Takeover giveOwnerAndGroup(int descriptor);
    bool linkUnnamed();
};
