// An archive saved over a file that is there: who it belongs to and who may read it afterwards, and what is
// left of the file when the save fails.
#include "FileSystemFault.h"
#include "PrivateNetwork.h"
#include "SupportArchive.h"
#include "SupportArchiveFixture.h"

#include <cerrno>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

struct stat statusOf(const QString& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

bool isArchive(const QString& path)
{
    const auto entries = readArchive(path);
    return !entries.empty() && entries.front().name == QStringLiteral("info.txt");
}

// Saved over a file of another owner or group, in a folder with the sticky bit or not, the archive keeps the
// file's owner, group and mode. Where the user cannot give a new file those, or may not replace the file in
// its folder, the archive is written into the file itself, as it always could be. As root the other user is
// real ("nobody" writes into files of root's); for any other user the file is the user's own, and the system
// refuses to hand a new file over to its owner and group as it does for a file of another user.
struct OwnershipCase
{
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t folderMode;
    bool writtenByNobody;
    bool handOverRefused; // so the archive is written in place
};

void PrintTo(const OwnershipCase& ownershipCase, std::ostream* out)
{
    *out << ownershipCase.name;
}

class SupportArchiveOwnership : public testing::TestWithParam<OwnershipCase>
{};

TEST_P(SupportArchiveOwnership, KeepsTheOwnerGroupAndModeOfTheFileItReplaces)
{
    const OwnershipCase& row = GetParam();
    const bool asRoot = geteuid() == 0;
    const uid_t owner = asRoot ? row.owner : geteuid();
    const gid_t group = asRoot ? row.group : getegid();
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), "line\n");
    folders.openToEveryone();
    const QString folder = folders.out() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), row.folderMode), 0);
    const QString output = folder + QStringLiteral("/OrvantaLogs.zip");
    const QByteArray path = QFile::encodeName(output);
    SupportFolders::writeFile(output, "the archive saved before");
    ASSERT_EQ(::chown(path.constData(), owner, group), 0);
    ASSERT_EQ(::chmod(path.constData(), row.mode), 0);
    const struct stat before = statusOf(output);

    SupportArchive::Result result;
    {
        std::optional<UnprivilegedFileAccess> nobodyWrites;
        std::optional<FileSystemFault> handOverRefused;
        if (asRoot && row.writtenByNobody)
            nobodyWrites.emplace();
        if (!asRoot && row.handOverRefused)
            handOverRefused.emplace(FileSystemFault::Kind::ChownRefused);
        SupportArchive archive(folders.profile(), folders.logs(), output);
        result = archive.write();
    }
    ASSERT_EQ(result, SupportArchive::Result::Written);
    const struct stat after = statusOf(output);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, row.mode) << std::oct << after.st_mode;
    EXPECT_EQ(after.st_ino == before.st_ino, row.handOverRefused);
    EXPECT_TRUE(isArchive(output));
    EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("OrvantaLogs.zip")});
}

const OwnershipCase ownershipCases[] = {
    // Root gives the new file to the owner of the old one.
    {"GivenBackToItsOwner", nobody, nobody, 0640, 0777, false, false},
    {"TheWritersOwnInAStickyFolder", nobody, nobody, 0640, 01777, true, false},
    // The writer may write the file but cannot give a new one its owner or group.
    {"OfAnotherOwner", 0, 54321, 0662, 0777, true, true},
    {"OfAGroupNotTheWriters", nobody, 54321, 0660, 0777, true, true},
    {"OfAnotherOwnerInAStickyFolder", 0, 0, 0666, 01777, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveOwnership, testing::ValuesIn(ownershipCases),
                         [](const testing::TestParamInfo<OwnershipCase>& info) { return info.param.name; });

// A POSIX access list as the kernel stores it in "system.posix_acl_access": a version, then entries of tag,
// permissions and id, ordered by tag and id.
enum AclTag : quint16
{
    UserObject = 0x01,
    NamedUser = 0x02,
    GroupObject = 0x04,
    Mask = 0x10,
    Other = 0x20
};

struct AclEntry
{
    AclTag tag;
    quint16 permissions;
    quint32 id;
};

QByteArray acl(std::initializer_list<AclEntry> entries)
{
    constexpr quint32 version = 2;
    constexpr quint32 noId = 0xFFFFFFFF;
    QByteArray data(reinterpret_cast<const char*>(&version), sizeof version);
    for (const AclEntry& entry : entries) {
        const quint32 id = entry.tag == NamedUser ? entry.id : noId;
        data.append(reinterpret_cast<const char*>(&entry.tag), sizeof entry.tag);
        data.append(reinterpret_cast<const char*>(&entry.permissions), sizeof entry.permissions);
        data.append(reinterpret_cast<const char*>(&id), sizeof id);
    }
    return data;
}

// The access list of a file; empty when it has none.
QByteArray accessAclOf(const QString& path)
{
    QByteArray data(1024, '\0');
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", data.data(), data.size());
    EXPECT_TRUE(size >= 0 || errno == ENODATA) << strerror(errno);
    return data.left(static_cast<int>(qMax<ssize_t>(size, 0)));
}

bool setAcl(const QString& path, const char* kind, const QByteArray& data)
{
    return ::setxattr(QFile::encodeName(path).constData(), kind, data.constData(),
                      static_cast<size_t>(data.size()), 0) == 0;
}

bool readableAs(const QString& path, uid_t user, gid_t group)
{
    FileAccessAs access(user, group);
    return QFile(path).open(QIODevice::ReadOnly);
}

// The archive saved over a file with an access list keeps the list: the user it names may still read the
// archive and the owning group, shut out by the list's mask, still may not. A list that the folder would give
// a new file does not open an archive saved over a file without one. As root the kernel itself is asked who
// may read the archive.
TEST(SupportArchive, ReplacedArchiveKeepsTheAccessListOfTheFileItReplaces)
{
    const QByteArray readByNobody =
        acl({{UserObject, 6, 0}, {NamedUser, 4, nobody}, {GroupObject, 0, 0}, {Mask, 4, 0}, {Other, 0, 0}});
    SupportFolders folders;
    folders.openToEveryone();
    SupportFolders::writeFile(folders.output(), "the archive saved before");
    ASSERT_TRUE(setAcl(folders.output(), "system.posix_acl_access", readByNobody)) << strerror(errno);
    ASSERT_EQ(statusOf(folders.output()).st_mode & 0777, 0640u);

    SupportArchive withList(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(withList.write(), SupportArchive::Result::Written);
    EXPECT_EQ(accessAclOf(folders.output()), readByNobody);
    EXPECT_EQ(statusOf(folders.output()).st_mode & 0777, 0640u);
    EXPECT_TRUE(isArchive(folders.output()));
    const uid_t someoneElse = 54321;
    if (geteuid() == 0) {
        EXPECT_TRUE(readableAs(folders.output(), nobody, nobody));
        EXPECT_FALSE(readableAs(folders.output(), someoneElse, statusOf(folders.output()).st_gid));
    }

    // The folder gives every new file a list that lets "nobody" read and write it.
    ASSERT_EQ(::removexattr(QFile::encodeName(folders.output()).constData(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folders.output()).constData(), 0600), 0);
    const QByteArray openToNobody =
        acl({{UserObject, 7, 0}, {NamedUser, 6, nobody}, {GroupObject, 5, 0}, {Mask, 7, 0}, {Other, 5, 0}});
    ASSERT_TRUE(setAcl(folders.out(), "system.posix_acl_default", openToNobody)) << strerror(errno);
    SupportArchive withoutList(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(withoutList.write(), SupportArchive::Result::Written);
    EXPECT_EQ(accessAclOf(folders.output()), QByteArray());
    EXPECT_EQ(statusOf(folders.output()).st_mode & 0777, 0600u);
    if (geteuid() == 0) {
        EXPECT_FALSE(readableAs(folders.output(), nobody, nobody));
    }
}

// A folder on a file system with no room: no inode left for a new file, or no block left for the archive. The
// save fails before it touches the archive saved there before, which stays byte for byte. The file system is
// a small tmpfs over the output folder, in a child with a mount namespace of its own.
enum class NoRoom
{
    NoInodeLeft,
    NoBlockLeft
};

const char* nameOf(NoRoom noRoom)
{
    return noRoom == NoRoom::NoInodeLeft ? "NoInodeLeft" : "NoBlockLeft";
}

void PrintTo(NoRoom noRoom, std::ostream* out)
{
    *out << nameOf(noRoom);
}

class SupportArchiveNoRoom : public testing::TestWithParam<NoRoom>
{};

// What the child saw, one item a line: the result, the title of the message, whether the old archive is
// unchanged and whether the folder holds what it held before.
QByteArray saveWithoutRoom(const SupportFolders& folders, NoRoom noRoom, const QByteArray& savedBefore)
{
    SupportFolders::writeFile(folders.output(), savedBefore);
    if (noRoom == NoRoom::NoInodeLeft) {
        for (int i = 0;; ++i) {
            const int descriptor =
                ::open(QFile::encodeName(folders.out() + QStringLiteral("/filler%1").arg(i)).constData(),
                       O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (descriptor < 0)
                break;
            ::close(descriptor);
        }
    }
    const QStringList listed = filesIn(folders.out());
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    const bool failed = archive.write() == SupportArchive::Result::Failed;
    return QByteArray(failed ? "failed" : "written") + '\n' + archive.errorTitle().toUtf8() + '\n' +
           (contentOf(folders.output()) == savedBefore ? "kept" : "changed") + '\n' +
           (filesIn(folders.out()) == listed ? "nothing else" : "other files") + '\n';
}

TEST_P(SupportArchiveNoRoom, FailsAndKeepsTheArchiveSavedBefore)
{
    const NoRoom noRoom = GetParam();
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), noise(2 << 20, 17));
    const QByteArray savedBefore = noise(100 << 10, 18);
    const QByteArray out = QFile::encodeName(folders.out());
    const char* const options =
        noRoom == NoRoom::NoInodeLeft ? "size=1m,nr_inodes=8" : "size=1m,nr_inodes=64";
    enum Exit
    {
        Reported = 0,
        NoNamespace = 10
    };
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (!gainNamespaceRights() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", out.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            ::_exit(NoNamespace);
        const QByteArray seen = saveWithoutRoom(folders, noRoom, savedBefore);
        const bool sent =
            ::write(report[1], seen.constData(), static_cast<size_t>(seen.size())) == ssize_t{seen.size()};
        ::_exit(sent ? Reported : NoNamespace);
    }
    ::close(report[1]);
    QFile fromChild;
    ASSERT_TRUE(fromChild.open(report[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QByteArray seen = fromChild.readAll();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoNamespace)
        GTEST_SKIP() << "no private mount namespace: no full file system to try";
    const QString title = noRoom == NoRoom::NoInodeLeft ? QStringLiteral("Не удалось создать файл")
                                                        : QStringLiteral("Ошибка записи архива");
    EXPECT_EQ(QString::fromUtf8(seen), QStringLiteral("failed\n%1\nkept\nnothing else\n").arg(title));
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveNoRoom,
                         testing::Values(NoRoom::NoInodeLeft, NoRoom::NoBlockLeft),
                         [](const testing::TestParamInfo<NoRoom>& info) { return nameOf(info.param); });

} // namespace
