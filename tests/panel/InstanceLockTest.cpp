/*
 * Checks what InstanceLock::tryLock returns for each thing that can stand at its path: nothing,
 * the leftover file of an ended instance, a lock held through another InstanceLock, a dangling
 * link, a folder, a FIFO and a link to /dev/zero. Each case runs the lock on a detached thread
 * with a 10 s deadline, so a lock that blocks shows up as a failure instead of a hung run.
 * errorString must be empty exactly when the result is not Failed. Two further tests check that a
 * lock is taken once its holder is destroyed, and that a full file system, made in a forked child
 * with a private tmpfs, gives Failed rather than HeldByAnother.
 */
#include "InstanceLock.h"
#include "ParamName.h"
#include "PrivateNetwork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Result = InstanceLock::Result;

// Tries the lock on a thread of its own, so that a lock that blocks fails the test instead of hanging it.
// What the thread still waits for after the deadline is left to it.
std::optional<Result> tryLockWithin(const std::shared_ptr<InstanceLock>& lock, std::chrono::seconds deadline)
{
    // The promise is shared by the caller and the thread, and the thread holds its own copy of the
    // lock pointer. A thread still blocked after the deadline therefore later calls tryLock and
    // sets a value on objects that are still alive.
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> result = done->get_future();
    std::thread([lock, done] { done->set_value(lock->tryLock()); }).detach();
    // A timed-out try returns nullopt; the future is dropped while the thread runs on.
    if (result.wait_for(deadline) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

struct Obstacle
{
    const char* name;
    // Puts what stands at the lock's path; false when it could not.
    std::function<bool(const QString& path)> place;
    Result expected;
};

// GoogleTest prints a parameter through this, so a failing case is named by its obstacle.
void PrintTo(const Obstacle& obstacle, std::ostream* out)
{
    *out << obstacle.name;
}

class InstanceLockTest : public testing::TestWithParam<Obstacle>
{
protected:
    QTemporaryDir dir;
    // Declared after dir, so dir is built first and path lies inside each test's fresh temporary
    // folder.
    const QString path = dir.filePath(QStringLiteral("instance.lock"));
};

} // namespace

TEST_P(InstanceLockTest, OnlyALiveHolderKeepsItAndNothingBlocks)
{
    // A lock taken by another instance: a separate open file description, as another process has.
    InstanceLock holder(path);
    // Only the live-holder case takes the lock first; in the other cases the holder exists but
    // holds nothing.
    if (GetParam().expected == Result::HeldByAnother) {
        ASSERT_EQ(holder.tryLock(), Result::Acquired);
    }
    ASSERT_TRUE(GetParam().place(path));

    // Shared, so the detached thread can keep the lock alive if the try outlasts the deadline.
    const auto lock = std::make_shared<InstanceLock>(path);
    const std::optional<Result> result = tryLockWithin(lock, std::chrono::seconds(10));
    ASSERT_TRUE(result.has_value()) << "the lock blocked on what stands at its path";
    EXPECT_EQ(*result, GetParam().expected);
    EXPECT_EQ(lock->errorString().isEmpty(), *result != Result::Failed) << lock->errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    AtTheLocksPath, InstanceLockTest,
    testing::Values(
        Obstacle{"nothing", [](const QString&) { return true; }, Result::Acquired},
        Obstacle{"the file of an ended instance",
                 [](const QString& path) {
                     QFile file(path);
                     // A file with content but no one holding a lock on it must not count as
                     // another instance.
                     return file.open(QIODevice::WriteOnly) && file.write("12345\nTavrinManager\nhost\n") > 0;
                 },
                 Result::Acquired},
        Obstacle{"a lock held by a live instance", [](const QString&) { return true; },
                 Result::HeldByAnother},
        Obstacle{"a dangling link",
                 [](const QString& path) {
                     // The link points to a name in the same folder that is never created.
                     return QFile::link(QFileInfo(path).dir().filePath(QStringLiteral("gone")), path);
                 },
                 Result::Failed},
        Obstacle{"a folder", [](const QString& path) { return QDir().mkdir(path); }, Result::Failed},
        Obstacle{"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path), 0600) == 0; },
                 Result::Failed},
        Obstacle{"a link to /dev/zero",
                 [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
                 Result::Failed}),
    paramName<Obstacle>);

TEST(InstanceLock, IsTakenOverOnceItsHolderHasGone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.lock"));
    auto holder = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(holder->tryLock(), Result::Acquired);
    InstanceLock next(path);
    EXPECT_EQ(next.tryLock(), Result::HeldByAnother);
    holder.reset();
    // Destroying the holder releases its lock. A second try on the same object, after a
    // HeldByAnother, then takes it.
    EXPECT_EQ(next.tryLock(), Result::Acquired);
}

TEST(InstanceLock, AFullFileSystemIsAFailureNotAnotherInstance)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QString path = dir.filePath(QStringLiteral("instance.lock"));
    // The child reports through its exit status: 0 for the expected Failed, and codes from 10 up
    // for each other way it ended.
    enum Outcome
    {
        Failed = 0,
        NoNamespace = 10,
        NotFull,
        OtherResult,
    };
    // A tiny tmpfs over the folder, filled up, in a child with a mount namespace of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sets up a private mount namespace, with / made private recursively so the mount stays
        // inside the child. It then mounts a 64 KiB tmpfs with 4 inodes over the test folder.
        if (!gainNamespaceRights() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,nr_inodes=4,mode=0700") != 0)
            _exit(NoNamespace);
        // Creates empty files until open fails. ENOSPC means the inodes are used up; any other
        // error ends the child as NotFull.
        for (int i = 0;; ++i) {
            const int fd = ::open((folder + "/filler" + QByteArray::number(i)).constData(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno != ENOSPC)
                    _exit(NotFull);
                break;
            }
            ::close(fd);
        }
        InstanceLock lock(path);
        _exit(lock.tryLock() == Result::Failed ? Failed : OtherResult);
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 s; a child still running then is killed and reaped before the
    // test fails.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the lock blocked on a full file system";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    // Without namespace rights this case cannot be set up, so it is skipped rather than failed.
    if (WEXITSTATUS(status) == NoNamespace)
        GTEST_SKIP() << "no private mount namespace: no full file system to try";
    EXPECT_EQ(WEXITSTATUS(status), Failed);
}
