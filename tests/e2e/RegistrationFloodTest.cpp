// The road of frames full of registration requests through the real programs: the window asks the last one,
// stays free for what the driver sends next, and the answer reaches the driver for the last device.
#include "E2eTest.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

class RegistrationFlood : public E2eTest
{
protected:
    // No tray: the road goes through the window alone.
    void SetUp() override { startDisplayAndDriverSim(Tray::None); }
};

} // namespace

TEST_F(RegistrationFlood, TheWindowAsksTheLastRequestAndStaysFree)
{
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    // Six frames of 15 000 requests each (about 0.8 MB a frame), then a state change behind them.
    constexpr int frames = 6;
    for (int i = 0; i < frames; ++i)
        session.driverControl("event flood 15000 Phone");
    session.driverControl("state wsTransport cardExists");
    // One-sided, and far beyond the fraction of a second that the frames need when only the last request of a
    // turn is asked: asking every request took 5 s and more a frame here, so the state came after half a
    // minute.
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта", 8000)) << session.output(panel).toStdString();

    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
    session.saveScreenshot("e2e_registration_flood_answered");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("displayName").toString(), "Phone 15000");
    EXPECT_EQ(command.value("accept"), true);
    EXPECT_EQ(driverCommands("registerRemoteDevice").size(), 1) << "nothing for the requests never asked";
}
