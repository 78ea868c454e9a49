#include "E2eTest.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class ControlPanel : public E2eTest
{
protected:
    void SetUp() override { startDisplayAndDriverSim(Tray::Running); }
};

} // namespace

TEST_F(ControlPanel, ShowsTheDriverStateAndATrayIcon)
{
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    EXPECT_TRUE(session.waitForTrayIcon(QStringLiteral("TavrinManager")));
    session.saveScreenshot(QStringLiteral("e2e_main_window"));

    // A pushed change reaches the window too.
    const int shown = session.output(panel).count(StateKnown);
    session.driverControl("state reader readerNoConfig");
    EXPECT_TRUE(session.waitForOutput(panel, StateKnown, 5000, shown + 1));
    session.saveScreenshot(QStringLiteral("e2e_not_configured"));
}

// The panel sets its texts itself, so a process with no locale at all (a bare service environment) shows
// the same window.
TEST_F(ControlPanel, RunsWithNoLocaleSet)
{
    QProcess* panel = session.startPanel({}, E2eSession::Locale::Unset);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForOutput(panel, StateKnown, E2eSession::Unbounded))
        << session.output(panel).toStdString();
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    EXPECT_TRUE(session.waitForTrayIcon(QStringLiteral("TavrinManager")));

    const int shown = session.output(panel).count(StateKnown);
    session.driverControl("state reader readerNoConfig");
    EXPECT_TRUE(session.waitForOutput(panel, StateKnown, 5000, shown + 1));
}

TEST_F(ControlPanel, SecondStartHandsOverToThePrimaryAndExits)
{
    QProcess* primary = startPanelWithStates({QStringLiteral("--silent")});
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, false, 0));

    // Without arguments: no message, but the primary shows its window.
    EXPECT_EQ(session.runPanel({}), 0);
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    EXPECT_FALSE(session.output(primary).contains(QLatin1String("onSecondInstanceMessage")));

    EXPECT_EQ(session.runPanel({QStringLiteral("--qr-code")}), 0);
    EXPECT_TRUE(session.waitForOutput(
        primary, QStringLiteral("MainWindow::onSecondInstanceMessage: \"%1\" \"--qr-code\"")
                     .arg(QStringLiteral(TAVRIN_MANAGER))))
        << session.output(primary).toStdString();

    // The primary's socket is the user's alone (and lies in the user's private runtime folder).
    const QFileInfoList files =
        QDir(session.runtimeDir()).entryInfoList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& file : files)
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther),
                  0)
            << file.fileName().toStdString();
}

TEST_F(ControlPanel, LogonScreenHasNoTrayIconAndItsCloseButtonQuits)
{
    QProcess* panel = startPanelWithStates({QStringLiteral("--logon-screen")});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    EXPECT_FALSE(session.waitForTrayIcon(QStringLiteral("TavrinManager"), 1500));

    // "Закрыть" stands at (410, 300; 80 x 23) in the page, which the window shows at (20, 20).
    ASSERT_TRUE(session.clickInWindow(WindowTitle, 20 + 410 + 40, 20 + 300 + 11));
    ASSERT_TRUE(panel->waitForFinished(10000));
    EXPECT_EQ(panel->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel->exitCode(), 0);
}

TEST_F(ControlPanel, GarbageOnTheInstanceSocketLeavesThePrimaryServing)
{
    QProcess* primary = startPanelWithStates({QStringLiteral("--silent")});
    ASSERT_NE(primary, nullptr);
    const QFileInfoList sockets =
        QDir(session.runtimeDir()).entryInfoList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
    ASSERT_EQ(sockets.size(), 1);

    // An unknown frame type, then a frame that announces far more than a command line.
    for (const QByteArray& bytes : {QByteArray("\x07garbage", 8), QByteArray("\x02\x7f\xff\xff\xff", 5)}) {
        QLocalSocket intruder;
        intruder.connectToServer(sockets.front().filePath());
        ASSERT_TRUE(intruder.waitForConnected(5000));
        intruder.write(bytes);
        intruder.waitForBytesWritten(5000);
        intruder.waitForDisconnected(5000);
    }

    EXPECT_EQ(session.runPanel({}), 0);
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    EXPECT_EQ(primary->state(), QProcess::Running);
}

TEST_F(ControlPanel, ACrashedPrimaryDoesNotBlockTheNextStart)
{
    QProcess* crashed = startPanelWithStates({QStringLiteral("--silent")});
    ASSERT_NE(crashed, nullptr);
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(5000));

    // The lock and socket it left behind are stale: the next start becomes the primary.
    QProcess* next = session.startPanel({});
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(session.waitForOutput(next, StateKnown, E2eSession::Unbounded))
        << session.output(next).toStdString();
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
}

using ControlPanelTray = E2eTest;

TEST_F(ControlPanelTray, ATrayThatAppearsLaterStillGetsTheIcon)
{
    startDisplayAndDriverSim(Tray::None);
    if (IsSkipped() || HasFatalFailure())
        return;
    QProcess* panel = session.startPanel({});
    ASSERT_NE(panel, nullptr);
    // The window that reports the state has looked for a tray as it was made, and found none. The tray
    // comes only after the panel has looked again in vain, so that its later looks are what is tested;
    // a slow machine only makes the tray later still.
    ASSERT_TRUE(session.waitForOutput(panel, StateKnown, E2eSession::Unbounded));
    QThread::sleep(2);
    ASSERT_TRUE(session.startTray());
    EXPECT_TRUE(session.waitForTrayIcon(QStringLiteral("TavrinManager"), 15000));
}
