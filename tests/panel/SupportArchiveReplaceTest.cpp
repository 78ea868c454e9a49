// An archive saved over a file that is there: who it belongs to and who may read it afterwards, and what is
// left of the file when the save fails.
#include "FileSystemFault.h"
#include "PrivateNetwork.h"
#include "SupportArchive.h"
#include "SupportArchiveFixture.h"

#include <QCryptographicHash>
#include <cerrno>
#include <linux/fs.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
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

// The archive and nothing after it: the file ends with the record that ends every zip archive, which has no
// comment here. An old file cut only where the archive overwrote it would leave its tail behind.
bool isWholeArchive(const QString& path)
{
    return isArchive(path) && contentOf(path).right(22).startsWith("PK\x05\x06");
}

// An archive saved before, longer than the one saved over it.
const QByteArray longSavedBefore = noise(256 << 10, 19);

const char* namedOrUnnamed(bool unnamedFiles)
{
    return unnamedFiles ? "" : "WithoutUnnamedFiles";
}

// Saved over a file of another owner or group, in a folder with the sticky bit or not, the archive keeps the
// file's owner, group and mode. Where the user cannot give a new file those, or may not replace the file in
// its folder, the archive is written into the file itself, as it always could be. As root the other user is
// real ("nobody" writes into files of root's); for any other user the file is the user's own but is seen as
// another user's, and the system refuses for real to hand a new file over to that user.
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

class SupportArchiveOwnership : public testing::TestWithParam<std::tuple<OwnershipCase, bool>>
{};

TEST_P(SupportArchiveOwnership, KeepsTheOwnerGroupAndModeOfTheFileItReplaces)
{
    const auto& [row, unnamedFiles] = GetParam();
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
    SupportFolders::writeFile(output, longSavedBefore);
    ASSERT_EQ(::chown(path.constData(), owner, group), 0);
    ASSERT_EQ(::chmod(path.constData(), row.mode), 0);
    const struct stat before = statusOf(output);

    SupportArchive::Result result;
    {
        std::optional<UnprivilegedFileAccess> nobodyWrites;
        if (asRoot && row.writtenByNobody)
            nobodyWrites.emplace();
        auto handOverRefused =
            faultWhere(!asRoot && row.handOverRefused, FileSystemFault::Kind::OwnedByAnother);
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        SupportArchive archive(folders.profile(), folders.logs(), output);
        result = archive.write();
    }
    ASSERT_EQ(result, SupportArchive::Result::Written);
    const struct stat after = statusOf(output);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, row.mode) << std::oct << after.st_mode;
    EXPECT_EQ(after.st_ino == before.st_ino, row.handOverRefused);
    EXPECT_TRUE(isWholeArchive(output));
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

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveOwnership,
                         testing::Combine(testing::ValuesIn(ownershipCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<OwnershipCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    namedOrUnnamed(std::get<1>(info.param));
                         });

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

// Lets the named user read the file and shuts out its group.
const QByteArray readByNobody =
    acl({{UserObject, 6, 0}, {NamedUser, 4, nobody}, {GroupObject, 0, 0}, {Mask, 4, 0}, {Other, 0, 0}});

// A folder's default list that gives every new file in it one that lets `user` read and write it.
QByteArray openByDefaultTo(uid_t user)
{
    return acl({{UserObject, 7, 0}, {NamedUser, 6, user}, {GroupObject, 5, 0}, {Mask, 7, 0}, {Other, 5, 0}});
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
    ASSERT_EQ(::chmod(QFile::encodeName(folders.output()).constData(), 0640), 0);
    ASSERT_TRUE(setAcl(folders.out(), "system.posix_acl_default", openByDefaultTo(nobody)))
        << strerror(errno);
    SupportArchive withoutList(folders.profile(), folders.logs(), folders.output());
    ASSERT_EQ(withoutList.write(), SupportArchive::Result::Written);
    EXPECT_EQ(accessAclOf(folders.output()), QByteArray());
    EXPECT_EQ(statusOf(folders.output()).st_mode & 0777, 0640u);
    if (geteuid() == 0) {
        EXPECT_FALSE(readableAs(folders.output(), nobody, nobody));
    }
}

// A folder on a file system with no room: no inode left for a new file, or no block left for the archive. The
// save fails, before it writes where no inode is left, while it writes where no block is, and the archive
// saved there before stays byte for byte. The file system is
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

// A link at the chosen path gives way to an archive open to its owner alone, whatever the link leads to: a
// file's mode says who may read it behind its own folders, and the archive is not behind them. It has no
// access list, none from the folder's default list either, and the file the link led to stays as it was. As
// root the kernel itself is also asked whether another user, in the archive's group, may read it; and the
// file the writer cannot reach is reached by nobody, as whom root writes that row.
enum class LinkedTo
{
    OpenFileInAClosedFolder, // 0644 in a folder of mode 0700
    UnreachableFile,         // in a folder the writer may not enter
    FileOfAnotherGroup,      // 0640, of group 54321 as root and of the writer's own group otherwise
    Nothing,
    NothingBesideADefaultList, // the folder of the link gives new files a list that lets another user read
    Folder
};

struct LinkCase
{
    const char* name;
    LinkedTo linkedTo;
    mode_t umask;
};

void PrintTo(const LinkCase& linkCase, std::ostream* out)
{
    *out << linkCase.name;
}

class SupportArchiveLink : public testing::TestWithParam<std::tuple<LinkCase, bool>>
{};

constexpr uid_t someoneElse = 54322;
constexpr gid_t anotherGroup = 54321;

// What a path holds, as far as reading it goes: mode, owner, group, inode, access list and content; "nothing"
// where nothing is there.
std::string stateOf(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return "nothing";
    QByteArray state = QByteArray::number(uint{status.st_mode}, 8) + ' ' +
                       QByteArray::number(uint{status.st_uid}) + ':' +
                       QByteArray::number(uint{status.st_gid}) + " inode " +
                       QByteArray::number(qulonglong{status.st_ino}) + " list " + accessAclOf(path).toHex();
    if (S_ISREG(status.st_mode))
        state += " content " + QCryptographicHash::hash(contentOf(path), QCryptographicHash::Sha256).toHex();
    return state.toStdString();
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

TEST_P(SupportArchiveLink, GivesWayToAnArchiveOpenToItsOwnerAlone)
{
    const auto& [row, unnamedFiles] = GetParam();
    const bool asRoot = geteuid() == 0;
    const bool writtenByNobody = asRoot && row.linkedTo == LinkedTo::UnreachableFile;
    SupportFolders folders;
    folders.addLog(QStringLiteral("driver.log"), "line\n");
    folders.openToEveryone();
    const QString closed = folders.profile() + QStringLiteral("/closed");
    ASSERT_TRUE(QDir().mkpath(closed));
    QString ledTo = closed + QStringLiteral("/kept.zip");
    switch (row.linkedTo) {
    case LinkedTo::OpenFileInAClosedFolder:
    case LinkedTo::UnreachableFile:
        SupportFolders::writeFile(ledTo, longSavedBefore);
        ASSERT_TRUE(setMode(ledTo, 0644));
        break;
    case LinkedTo::FileOfAnotherGroup:
        ledTo = folders.profile() + QStringLiteral("/kept.zip");
        SupportFolders::writeFile(ledTo, longSavedBefore);
        ASSERT_TRUE(setMode(ledTo, 0640));
        if (asRoot) {
            ASSERT_EQ(::chown(QFile::encodeName(ledTo).constData(), 0, anotherGroup), 0);
        }
        break;
    case LinkedTo::Nothing:
        break;
    case LinkedTo::NothingBesideADefaultList:
        ASSERT_TRUE(setAcl(folders.out(), "system.posix_acl_default", openByDefaultTo(someoneElse)))
            << strerror(errno);
        break;
    case LinkedTo::Folder:
        ledTo = folders.profile() + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(ledTo));
        break;
    }
    const std::string ledToBefore = stateOf(ledTo);
    ASSERT_TRUE(QFile::link(ledTo, folders.output()));
    ASSERT_TRUE(setMode(closed, row.linkedTo == LinkedTo::UnreachableFile ? 0 : 0700));
    if (asRoot && row.linkedTo == LinkedTo::OpenFileInAClosedFolder) {
        ASSERT_FALSE(readableAs(ledTo, someoneElse, someoneElse));
    }

    SupportArchive::Result result;
    {
        std::optional<UnprivilegedFileAccess> nobodyWrites;
        if (writtenByNobody)
            nobodyWrites.emplace();
        if (row.linkedTo == LinkedTo::UnreachableFile) {
            ASSERT_FALSE(QFile(ledTo).open(QIODevice::ReadOnly)) << "the writer reaches the file";
        }
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        const mode_t savedMask = ::umask(row.umask);
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        result = archive.write();
        ::umask(savedMask);
    }
    ASSERT_TRUE(setMode(closed, 0700));
    ASSERT_EQ(result, SupportArchive::Result::Written);
    EXPECT_FALSE(QFileInfo(folders.output()).isSymLink());
    EXPECT_TRUE(isWholeArchive(folders.output()));
    EXPECT_EQ(stateOf(ledTo), ledToBefore);
    EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
    const struct stat after = statusOf(folders.output());
    EXPECT_EQ(after.st_uid, writtenByNobody ? nobody : geteuid());
    EXPECT_EQ(after.st_mode & 07777, 0600 & ~row.umask) << std::oct << after.st_mode;
    EXPECT_EQ(accessAclOf(folders.output()), QByteArray());
    if (asRoot) {
        EXPECT_FALSE(readableAs(folders.output(), someoneElse, after.st_gid));
    }
}

const LinkCase linkCases[] = {
    {"OpenFileInAClosedFolder_Umask077", LinkedTo::OpenFileInAClosedFolder, 077},
    {"OpenFileInAClosedFolder_Umask022", LinkedTo::OpenFileInAClosedFolder, 022},
    {"UnreachableFile", LinkedTo::UnreachableFile, 022},
    {"FileOfAnotherGroup", LinkedTo::FileOfAnotherGroup, 022},
    {"Nothing", LinkedTo::Nothing, 022},
    {"NothingBesideADefaultList", LinkedTo::NothingBesideADefaultList, 022},
    {"Folder", LinkedTo::Folder, 022},
};

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveLink,
                         testing::Combine(testing::ValuesIn(linkCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<LinkCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    namedOrUnnamed(std::get<1>(info.param));
                         });

// The file that will take the place of another is open to its owner alone from the moment it exists, also
// where it has a name beside the target and the folder's default list names another user: whoever opened it
// before its owner, group and access list were set would keep reading it.
class SupportArchiveFileBeingWritten : public testing::TestWithParam<std::tuple<bool, bool>>
{};

TEST_P(SupportArchiveFileBeingWritten, IsOpenToItsOwnerAloneFromTheStart)
{
    const auto [overALink, unnamedFiles] = GetParam();
    SupportFolders folders;
    const QString replaced = overALink ? folders.profile() + QStringLiteral("/kept.zip") : folders.output();
    SupportFolders::writeFile(replaced, longSavedBefore);
    ASSERT_EQ(::chmod(QFile::encodeName(replaced).constData(), 0640), 0);
    ASSERT_TRUE(setAcl(folders.out(), "system.posix_acl_default", openByDefaultTo(someoneElse)))
        << strerror(errno);
    if (overALink) {
        ASSERT_TRUE(QFile::link(replaced, folders.output()));
    }

    SupportArchive::Result result;
    std::vector<mode_t> created;
    {
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        CreatedFileModes modes;
        SupportArchive archive(folders.profile(), folders.logs(), folders.output());
        result = archive.write();
        created = modes.modes();
    }
    ASSERT_EQ(result, SupportArchive::Result::Written);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created.front() & 077, 0u) << std::oct << created.front();
    // A replaced file's mode is taken over; over a link the archive stays open to its owner alone.
    EXPECT_EQ(statusOf(folders.output()).st_mode & 07777, overALink ? 0600u : 0640u);
    EXPECT_EQ(accessAclOf(folders.output()), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveFileBeingWritten,
                         testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "OverALink" : "OverAFile") +
                                    namedOrUnnamed(std::get<1>(info.param));
                         });

// Only the system's refusal to give the new file the old one's owner, group or access list leads to writing
// in place. An error of the file system fails the save before the old archive is touched, and leaves nothing
// beside it. Nothing is asked of the system that would change nothing.
enum class Outcome
{
    Replaced,
    WrittenInPlace,
    FailedAndKept
};

struct TakeoverCase
{
    const char* name;
    FileSystemFault::Kind kind;
    int error;
    bool hasAccessList;
    bool ofAnother; // another user's: nobody's as root, and seen as another user's by any other user
    Outcome outcome;
};

void PrintTo(const TakeoverCase& takeoverCase, std::ostream* out)
{
    *out << takeoverCase.name;
}

class SupportArchiveTakeover : public testing::TestWithParam<std::tuple<TakeoverCase, bool>>
{};

TEST_P(SupportArchiveTakeover, FallsBackToWritingInPlaceOnlyWhereRefused)
{
    const auto& [row, unnamedFiles] = GetParam();
    const bool asRoot = geteuid() == 0;
    SupportFolders folders;
    const QByteArray path = QFile::encodeName(folders.output());
    SupportFolders::writeFile(folders.output(), longSavedBefore);
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    if (row.hasAccessList) {
        ASSERT_TRUE(setAcl(folders.output(), "system.posix_acl_access", readByNobody)) << strerror(errno);
    }
    if (row.ofAnother && asRoot) {
        ASSERT_EQ(::chown(path.constData(), nobody, nobody), 0);
    }
    const struct stat before = statusOf(folders.output());

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result;
    {
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        auto ofAnother = faultWhere(row.ofAnother && !asRoot, FileSystemFault::Kind::OwnedByAnother);
        FileSystemFault fault(row.kind, row.error);
        result = archive.write();
    }
    EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
    const struct stat after = statusOf(folders.output());
    if (row.outcome == Outcome::FailedAndKept) {
        EXPECT_EQ(result, SupportArchive::Result::Failed);
        EXPECT_EQ(archive.errorTitle(), QStringLiteral("Не удалось создать файл"));
        EXPECT_EQ(contentOf(folders.output()), longSavedBefore);
        EXPECT_EQ(after.st_ino, before.st_ino);
        return;
    }
    ASSERT_EQ(result, SupportArchive::Result::Written);
    EXPECT_TRUE(isWholeArchive(folders.output()));
    EXPECT_EQ(after.st_ino == before.st_ino, row.outcome == Outcome::WrittenInPlace);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u) << std::oct << after.st_mode;
}

using Kind = FileSystemFault::Kind;

const TakeoverCase takeoverCases[] = {
    {"ListUnreadable_EIO", Kind::AclUnreadable, EIO, true, false, Outcome::FailedAndKept},
    {"ListUnreadable_ENOMEM", Kind::AclUnreadable, ENOMEM, false, false, Outcome::FailedAndKept},
    {"ListUnreadable_E2BIG", Kind::AclUnreadable, E2BIG, true, false, Outcome::FailedAndKept},
    {"ListRefused_EACCES", Kind::AclUnreadable, EACCES, true, false, Outcome::WrittenInPlace},
    {"ListsNotKept_EOPNOTSUPP", Kind::AclUnreadable, EOPNOTSUPP, false, false, Outcome::Replaced},
    {"OwnerNotRecorded_EIO", Kind::ChownFails, EIO, false, true, Outcome::FailedAndKept},
    {"OwnerOverQuota_EDQUOT", Kind::ChownFails, EDQUOT, false, true, Outcome::FailedAndKept},
    {"OwnerRefused_EPERM", Kind::ChownFails, EPERM, false, true, Outcome::WrittenInPlace},
    {"OwnersNotKept_EOPNOTSUPP_NotNeeded", Kind::ChownFails, EOPNOTSUPP, false, false, Outcome::Replaced},
    {"ListNotSet_ENOSPC", Kind::AclUnsettable, ENOSPC, true, false, Outcome::FailedAndKept},
    {"ListNotRemoved_EIO", Kind::AclUnsettable, EIO, false, false, Outcome::FailedAndKept},
    {"ListRefused_EPERM", Kind::AclUnsettable, EPERM, true, false, Outcome::WrittenInPlace},
};

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveTakeover,
                         testing::Combine(testing::ValuesIn(takeoverCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<TakeoverCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    namedOrUnnamed(std::get<1>(info.param));
                         });

// A folder with the append-only attribute lets files be added to it but not renamed or removed. An archive
// there is written in place, a new one is linked in under the chosen name once complete, and a link there,
// which could not be replaced, is refused before anything is written; nothing is left beside the archive. As
// root the attribute is real; for any other user, who may not set it, the system is made to behave as if it
// were set.
class AppendOnlyFolder
{
public:
    explicit AppendOnlyFolder(const QString& folder)
    {
        if (geteuid() == 0)
            real = setAppendOnly(folder, true);
        if (!real)
            simulated.emplace(FileSystemFault::Kind::AppendOnlyFolders);
        else
            path = folder;
    }
    ~AppendOnlyFolder()
    {
        if (real)
            setAppendOnly(path, false);
    }
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

private:
    static bool setAppendOnly(const QString& folder, bool on)
    {
        const int descriptor =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        const bool set = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                         ::ioctl(descriptor, FS_IOC_SETFLAGS,
                                 &(flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL)) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        return set;
    }

    bool real = false;
    QString path;
    std::optional<FileSystemFault> simulated;
};

enum class AtThePath
{
    Archive,
    Nothing,
    Link
};

const char* nameOf(AtThePath atThePath)
{
    switch (atThePath) {
    case AtThePath::Archive:
        return "Archive";
    case AtThePath::Nothing:
        return "Nothing";
    case AtThePath::Link:
        return "Link";
    }
    return "";
}

class SupportArchiveAppendOnlyFolder : public testing::TestWithParam<std::tuple<AtThePath, bool>>
{};

TEST_P(SupportArchiveAppendOnlyFolder, DecidesBeforeWritingAndLeavesNothingBeside)
{
    const auto [atThePath, unnamedFiles] = GetParam();
    SupportFolders folders;
    const QString ledTo = folders.profile() + QStringLiteral("/kept.zip");
    if (atThePath == AtThePath::Archive)
        SupportFolders::writeFile(folders.output(), longSavedBefore);
    if (atThePath == AtThePath::Link) {
        SupportFolders::writeFile(ledTo, longSavedBefore);
        ASSERT_TRUE(QFile::link(ledTo, folders.output()));
    }
    const QStringList before = filesIn(folders.out());
    struct stat status = {};
    ::lstat(QFile::encodeName(folders.output()).constData(), &status);
    const ino_t inode = status.st_ino;

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result;
    {
        AppendOnlyFolder appendOnly(folders.out());
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        result = archive.write();
    }
    ::lstat(QFile::encodeName(folders.output()).constData(), &status);
    if (atThePath == AtThePath::Archive) {
        ASSERT_EQ(result, SupportArchive::Result::Written);
        EXPECT_EQ(status.st_ino, inode);
        EXPECT_TRUE(isWholeArchive(folders.output()));
        EXPECT_EQ(filesIn(folders.out()), before);
    } else if (atThePath == AtThePath::Link || !unnamedFiles) {
        // Nothing made beside the chosen name could be taken back, and a link there cannot be replaced.
        EXPECT_EQ(result, SupportArchive::Result::Failed);
        EXPECT_EQ(archive.errorTitle(), QStringLiteral("Не удалось создать файл"));
        EXPECT_EQ(filesIn(folders.out()), before);
        EXPECT_EQ(contentOf(ledTo),
                  atThePath == AtThePath::Link ? longSavedBefore : QByteArray("(cannot be read)"));
    } else {
        ASSERT_EQ(result, SupportArchive::Result::Written);
        EXPECT_TRUE(isWholeArchive(folders.output()));
        EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveAppendOnlyFolder,
                         testing::Combine(testing::Values(AtThePath::Archive, AtThePath::Nothing,
                                                          AtThePath::Link),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<AtThePath, bool>>& info) {
                             return std::string(nameOf(std::get<0>(info.param))) +
                                    namedOrUnnamed(std::get<1>(info.param));
                         });

// A new archive, where nothing was at the chosen name, takes that name directly once complete, so that no
// instant leaves a hidden name beside it: with every rename and removal refused, it is still saved, and
// nothing else is in the folder.
TEST(SupportArchive, NewArchiveTakesTheChosenNameWithoutAHiddenOne)
{
    SupportFolders folders;
    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result;
    {
        FileSystemFault nothingLetGo(FileSystemFault::Kind::NothingLetGo);
        result = archive.write();
    }
    ASSERT_EQ(result, SupportArchive::Result::Written) << archive.errorDetail().toStdString();
    EXPECT_TRUE(isWholeArchive(folders.output()));
    EXPECT_EQ(filesIn(folders.out()), QStringList{QStringLiteral("OrvantaLogs.zip")});
}

// Where the folder refuses both the archive's last rename and the removal of the file beside it, the error
// says which file is left there.
class SupportArchiveNothingLetGo : public testing::TestWithParam<bool>
{};

TEST_P(SupportArchiveNothingLetGo, NamesTheFileLeftBeside)
{
    const bool unnamedFiles = GetParam();
    SupportFolders folders;
    SupportFolders::writeFile(folders.output(), longSavedBefore);

    SupportArchive archive(folders.profile(), folders.logs(), folders.output());
    SupportArchive::Result result;
    {
        auto noUnnamedFiles = faultWhere(!unnamedFiles, FileSystemFault::Kind::NoUnnamedFiles);
        FileSystemFault nothingLetGo(FileSystemFault::Kind::NothingLetGo);
        result = archive.write();
    }
    EXPECT_EQ(result, SupportArchive::Result::Failed);
    EXPECT_EQ(contentOf(folders.output()), longSavedBefore);
    const QStringList files = filesIn(folders.out());
    ASSERT_EQ(files.size(), 2);
    const QString left = folders.out() + QLatin1Char('/') + files.at(0);
    EXPECT_TRUE(files.at(0).startsWith(QStringLiteral(".OrvantaLogs-"))) << files.at(0).toStdString();
    EXPECT_EQ(archive.errorTitle(), QStringLiteral("Ошибка записи архива"));
    EXPECT_EQ(archive.errorDetail(), QStringLiteral("Не удалось создать файл: ") + folders.output() +
                                         QStringLiteral("\nПапка не позволила удалить файл: ") + left);
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportArchiveNothingLetGo, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Unnamed" : "WithoutUnnamedFiles");
                         });

} // namespace
