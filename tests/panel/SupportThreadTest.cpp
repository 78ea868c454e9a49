#include "SupportThread.h"
#include "FifoWatchdog.h"
#include "GUI.h"
#include "SupportArchiveFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

class SupportThreadTest : public testing::Test
{
protected:
    SupportThreadTest() { gui.load(); }

    // Starts a writer the way the dialog does: it deletes itself once it has finished. A test that lets it
    // finish waits for the thread without a bound, since the save takes what the machine's load makes of it
    // (ctest's per-test timeout is the bound), and then, bounded, for the deletion.
    SupportThread* start(const QString& output)
    {
        auto* thread = new SupportThread(gui, folders.profile(), folders.logs(), output);
        QObject::connect(thread, &SupportThread::finished, thread, &QObject::deleteLater);
        return thread;
    }

    GUI gui;
    SupportFolders folders;
};

TEST_F(SupportThreadTest, SignalsSuccessOnceAndDeletesItself)
{
    folders.addLog(QStringLiteral("driver.log"), "line\n");
    SupportThread* thread = start(folders.output());
    QSignalSpy success(thread, &SupportThread::success);
    QSignalSpy message(thread, &SupportThread::showMessage);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    thread->start(QThread::InheritPriority);
    thread->wait();
    ASSERT_TRUE(destroyed.wait(30000));
    EXPECT_EQ(success.count(), 1);
    EXPECT_EQ(message.count(), 0);
    EXPECT_EQ(entryNames(readArchive(folders.output())),
              (std::vector<QString>{QStringLiteral("info.txt"), QStringLiteral("logs/driver.log")}));
}

TEST_F(SupportThreadTest, FailureCarriesTitleDetailAndTheErrorIcon)
{
    const QString output = folders.out() + QStringLiteral("/missing/OrvantaLogs.zip");
    SupportThread* thread = start(output);
    QSignalSpy success(thread, &SupportThread::success);
    QSignalSpy message(thread, &SupportThread::showMessage);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    thread->start(QThread::InheritPriority);
    thread->wait();
    ASSERT_TRUE(destroyed.wait(30000));
    EXPECT_EQ(success.count(), 0);
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message[0][0].toString(), QStringLiteral("Не удалось создать файл"));
    EXPECT_EQ(message[0][1].toString(), QStringLiteral("Не удалось создать файл: ") + output);
    EXPECT_EQ(message[0][2].value<QIcon*>(), gui.error.get());
}

TEST_F(SupportThreadTest, QuittingStopsTheWriterAndRemovesTheArchive)
{
    folders.addLog(QStringLiteral("driver.log"), QByteArray(32 << 20, 'x'));
    SupportThread* thread = start(folders.output());
    QSignalSpy success(thread, &SupportThread::success);
    QSignalSpy message(thread, &SupportThread::showMessage);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    thread->start(QThread::InheritPriority);

    // What the event loop does on its way out; the writer is waited for inside the emission.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_FALSE(QFileInfo::exists(folders.output()));
    ASSERT_TRUE(destroyed.wait(30000));
    EXPECT_EQ(success.count(), 0);
    EXPECT_EQ(message.count(), 0);
}

// The configuration is opened by its path without a look at what it is first, so a FIFO in its place is what
// the writer meets; one that waited for a FIFO's other side would keep the program from quitting.
TEST_F(SupportThreadTest, QuittingEndsAWriterThatMetAFifo)
{
    const QByteArray fifo = QFile::encodeName(folders.profile() + QStringLiteral("/Orvanta.cfg"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int opens = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    const auto closeOpens = qScopeGuard([opens] { ::close(opens); });
    ASSERT_GE(::inotify_add_watch(opens, fifo.constData(), IN_OPEN), 0);
    SupportThread* thread = start(folders.output());
    QSignalSpy destroyed(thread, &QObject::destroyed);
    FifoWatchdog watchdog(QFile::decodeName(fifo), 60000);
    thread->start(QThread::InheritPriority);

    // Quits once the writer has the FIFO open; an open that waits for the other side is ended by the
    // watchdog.
    pollfd opened{opens, POLLIN, 0};
    EXPECT_EQ(::poll(&opened, 1, 120000), 1);
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_TRUE(watchdog.returnedInTime()) << "the writer was still waiting on the FIFO";
    EXPECT_TRUE(thread->isFinished());
    ASSERT_TRUE(destroyed.wait(30000));
}

} // namespace
