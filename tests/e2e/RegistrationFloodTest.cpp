// The road of frames full of registration requests through the real programs: the window asks the last one,
// stays free for what the driver sends next, and the answer reaches the driver for the last device. Requests
// that alternate with their withdrawals leave the last word: the last request asked, or no question.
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

namespace {

struct WithdrawnFloodCase
{
    const char* name;
    // Events in each frame: requests each followed by its withdrawal, the last request alone when odd.
    int events;
    // The device asked at the end, or none.
    const char* asked;
};

void PrintTo(const WithdrawnFloodCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegistrationFloodWithdrawn : public RegistrationFlood,
                                   public testing::WithParamInterface<WithdrawnFloodCase>
{};

} // namespace

TEST_P(RegistrationFloodWithdrawn, TheLastWordStandsAndTheWindowStaysFree)
{
    const WithdrawnFloodCase& c = GetParam();
    // Shown, as the frames find it when the user looks at the question: every operation then costs round
    // trips to the X server.
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));

    constexpr int frames = 6;
    for (int i = 0; i < frames; ++i)
        session.driverControl("event flood-withdrawn " + QByteArray::number(c.events) + " Phone");
    session.driverControl("state wsTransport cardExists");
    // One-sided: the frames need a fraction of a second when only the last word of a turn costs anything;
    // an operation for every request took 2.5 s a frame here.
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта", 5000)) << session.output(panel).toStdString();

    if (c.asked) {
        const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
        ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
        EXPECT_EQ(command.value("displayName").toString(), c.asked);
    } else {
        // The main page, with the state pushed behind the frames, and no question over it.
        EXPECT_TRUE(showsColourOf(TransportPicture, "state_card.png", 0.1));
        session.saveScreenshot("e2e_registration_flood_withdrawn");
    }
    EXPECT_EQ(driverCommands("registerRemoteDevice").size(), c.asked ? 1 : 0)
        << "nothing for the withdrawn requests";
}

INSTANTIATE_TEST_SUITE_P(Frames, RegistrationFloodWithdrawn,
                         testing::Values(WithdrawnFloodCase{"EndingInARequest", 15001, "Phone 7501"},
                                         WithdrawnFloodCase{"EndingInAWithdrawal", 15000, nullptr}),
                         [](const testing::TestParamInfo<WithdrawnFloodCase>& info) {
                             return std::string(info.param.name);
                         });
