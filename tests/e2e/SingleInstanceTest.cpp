/*
 * Checks that a running control panel still takes a later start's arguments while more connected
 * clients than it has descriptors left send nothing. The fixture lowers the descriptor limit only
 * around the panel's start, so the panel inherits it and the test process keeps its own. The test
 * opens 200 silent sockets, runs a second panel with "--qr-code", and expects the first to log the
 * handed-over message and keep running.
 */
#include "E2eTest.h"

#include <QDir>
#include <QLocalSocket>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

class SingleInstance : public E2eTest
{
protected:
    void SetUp() override { startDisplayAndDriverSim(Tray::Running); }

    // The control panel with `descriptors` as its descriptor limit, as one that has used up most of its own.
    QProcess* startPanelWithLimit(int descriptors, const QStringList& arguments)
    {
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(descriptors);
        // The lowered soft limit must be in force when the panel process is started, since a child
        // takes its limits from this process.
        setrlimit(RLIMIT_NOFILE, &lowered);
        QProcess* panel = startPanelWithStates(arguments);
        // Restored at once, so that the test's own 200 sockets are not held to the panel's limit.
        setrlimit(RLIMIT_NOFILE, &saved);
        return panel;
    }
};

} // namespace

TEST_F(SingleInstance, ClientsThatSendNothingDoNotKeepAFurtherStartOut)
{
    // 128 descriptors, fewer than the 200 silent clients below.
    QProcess* primary = startPanelWithLimit(128, {QStringLiteral("--silent")});
    ASSERT_NE(primary, nullptr);
    const QFileInfoList sockets =
        QDir(session.runtimeDir()).entryInfoList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
    // Exactly one socket, the first panel's.
    ASSERT_EQ(sockets.size(), 1);

    // More silent clients than the panel has descriptors left.
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(sockets.front().filePath());
        silent.back()->waitForConnected(5000);
    }

    // The second start must hand its arguments over and end with exit code 0.
    EXPECT_EQ(session.runPanel({QStringLiteral("--qr-code")}), 0);
    const QString handedOver = QStringLiteral("MainWindow::onSecondInstanceMessage: \"%1\" \"--qr-code\"")
                                   .arg(QStringLiteral(TAVRIN_MANAGER));
    EXPECT_TRUE(session.waitForOutput(primary, handedOver)) << session.output(primary).toStdString();
    EXPECT_EQ(primary->state(), QProcess::Running);
}
