// Roads of the driver link through the real programs: garbage on the link in front of a valid push, and a
// connection cut inside a frame's header and made again.
#include "E2eTest.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

class LinkRoads : public E2eTest
{
protected:
    void SetUp() override
    {
        startDisplayAndDriverSim(Tray::Running);
        if (IsSkipped() || HasFatalFailure())
            return;
        panel = startPanelWithStates({});
        ASSERT_NE(panel, nullptr);
    }

    // Waits until the main window's icon is that picture; the one it showed last when it is not.
    QString waitForWindowIcon(const QString& name)
    {
        QString shown;
        QDeadlineTimer deadline(15000);
        for (;;) {
            const QString window = session.visibleWindow(WindowTitle, 0);
            const QImage icon = window.isEmpty() ? QImage() : session.windowIcon(window);
            shown = icon.isNull() ? QString() : trayIconShown(icon);
            if (shown == name || deadline.hasExpired())
                return shown;
            QThread::msleep(100);
        }
    }

    QProcess* panel = nullptr;
};

} // namespace

TEST_F(LinkRoads, AValidPushBehindGarbageHeadersReachesTheWindow)
{
    // A hundred headers with an unknown command and no body.
    session.driverControl("raw 0000000001000000ffffffffffffffff 100");
    session.driverControl("state wsTransport cardExists");
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта")) << session.output(panel).toStdString();
    EXPECT_EQ(waitForWindowIcon("state_card.png").toStdString(), "state_card.png");
    // The link was kept.
    EXPECT_FALSE(session.output(panel).contains("CommandClient::onSckError"));
    session.saveScreenshot("e2e_link_garbage_headers");
}

TEST_F(LinkRoads, AConnectionCutInsideAHeaderIsReadFromItsStartWhenItComesBack)
{
    const int statesKnown = session.output(panel).count(StateKnown);
    // The push reaches the panel as ten bytes of its header, then driver-sim closes the connection.
    session.driverControl("cut 10");
    session.driverControl("state wsTransport cardExists");
    ASSERT_TRUE(session.waitForOutput(panel, "MainWindow::onCommandHandlerState: 3"))
        << session.output(panel).toStdString();
    // The next connection brings the whole push.
    EXPECT_TRUE(session.waitForOutput(panel, StateKnown, 15000, statesKnown + 1))
        << session.output(panel).toStdString();
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта"));
    EXPECT_EQ(waitForWindowIcon("state_card.png").toStdString(), "state_card.png");
    session.saveScreenshot("e2e_link_cut_header");
}
