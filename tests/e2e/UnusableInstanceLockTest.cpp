#include "E2eTest.h"
#include "ParamName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString GuardOff = QStringLiteral("SingleApplication::SingleApplication e instance lock");

struct Obstacle
{
    const char* name;
    // Puts what stands at the lock's path (in the runtime folder); false when it could not.
    std::function<bool(const QString& lockPath)> place;
    // Needs a mount namespace of its own, which not every machine allows.
    bool needsMount = false;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out)
{
    *out << obstacle.name;
}

// Fills a tiny tmpfs over the lock's folder, which then has no room for another file.
bool fillTheFolder(const QString& lockPath)
{
    const QString folder = QFileInfo(lockPath).path();
    if (!E2eSession::coverWithEmptyFolder(folder, QStringLiteral("mode=0700,size=64k,nr_inodes=8")))
        return false;
    for (int i = 0;; ++i) {
        const int fd = ::open(QFile::encodeName(QDir(folder).filePath(QString::number(i))).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
}

class UnusableInstanceLock : public E2eTest, public testing::WithParamInterface<Obstacle>
{
protected:
    void SetUp() override { startDisplayAndDriverSim(Tray::Running); }

    // A tmpfs over the runtime folder goes before the folder does.
    void TearDown() override
    {
        if (GetParam().needsMount)
            ::umount2(QFile::encodeName(session.runtimeDir()).constData(), MNT_DETACH);
    }

    // Where the panel keeps its instance lock, learnt from the socket of a first start, which then ends.
    QString lockPath()
    {
        QProcess* first = session.startPanel({QStringLiteral("--silent")});
        if (!first)
            return QString();
        const QDir runtime(session.runtimeDir());
        QFileInfoList sockets;
        // However long the start takes: until it has made its socket or has ended.
        session.waitUntil(
            "its instance socket", {first},
            [&] {
                sockets = runtime.entryInfoList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
                return !sockets.isEmpty();
            },
            E2eSession::Unbounded);
        first->kill();
        first->waitForFinished(5000);
        if (sockets.size() != 1)
            return QString();
        const QString key = sockets.front().completeBaseName();
        for (const QString& name :
             runtime.entryList({key + QStringLiteral(".*")}, QDir::Files | QDir::System))
            QFile::remove(runtime.filePath(name));
        return runtime.filePath(key + QStringLiteral(".lock"));
    }
};

} // namespace

TEST_P(UnusableInstanceLock, TheStartBecomesThePrimaryWithoutTheGuardAndSaysWhy)
{
    const QString lock = lockPath();
    ASSERT_FALSE(lock.isEmpty()) << "a first start made no instance socket";
    if (!GetParam().place(lock)) {
        if (GetParam().needsMount)
            GTEST_SKIP() << "no private mount namespace: no full runtime folder to try";
        FAIL() << "could not put " << GetParam().name << " at the lock's path";
    }

    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true)) << "no window";
    EXPECT_TRUE(session.waitUntil(
        "its line that the guard is off", {panel}, [&] { return session.errors(panel).contains(GuardOff); },
        10000))
        << session.errors(panel).toStdString();
    EXPECT_EQ(panel->state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheLocksPath, UnusableInstanceLock,
    testing::Values(
        Obstacle{"a dangling link",
                 [](const QString& lock) { return QFile::link(lock + QStringLiteral(".gone"), lock); }},
        Obstacle{"a folder", [](const QString& lock) { return QDir().mkdir(lock); }},
        Obstacle{"a FIFO", [](const QString& lock) { return ::mkfifo(QFile::encodeName(lock), 0600) == 0; }},
        Obstacle{"a full runtime folder", fillTheFolder, true}),
    paramName<Obstacle>);
