// The whole road of the driver link against the simulated control service.
#include "CommandHandler.h"
#include "DriverSim.h"
#include "LoopbackDriverService.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Fixture: starts driver-sim with a non-activated reader, system proxy settings, setConfig
// answered with the error "bad file" and registerRemoteDevice left unanswered, then connects a
// client and handler and waits until the driver state is known.
class DriverSimRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        client = std::make_unique<CommandClient>(sim.port());
        handler = std::make_unique<CommandHandler>(*client);
        // The spy exists before client->start(), so the settings signal sent on connecting is not
        // missed.
        settingsSpy = std::make_unique<QSignalSpy>(handler.get(), &CommandHandler::driverSettings);
        client->start();
        ASSERT_TRUE(
            waitUntil([this] { return handler->getState().state == CommandHandler::StateDriverStateKnown; }));
    }

    DriverReaderTypeStates::StateMessage shown(DriverReaderStateType::Type type) const
    {
        return handler->getState().typeStates.state(type);
    }

    // These options fix what the tests below expect: the reader state, the proxy type and the two
    // canned replies.
    DriverSim sim{{"--state", "reader=readerNotActivated", "--settings", "system", "--reply",
                   "setConfig=error:bad file", "--reply", "registerRemoteDevice=none"}};
    std::unique_ptr<CommandClient> client;
    std::unique_ptr<CommandHandler> handler;
    std::unique_ptr<QSignalSpy> settingsSpy;
};

TEST_F(DriverSimRoadTest, NewClientGetsConfigurationSettingsAndStates)
{
    EXPECT_EQ(shown(DriverReaderStateType::reader).state, DriverReaderState::readerNotActivated);
    // No --state was given for wsTransport, and it shows as working.
    EXPECT_EQ(shown(DriverReaderStateType::wsTransport).state, DriverReaderState::working);
    EXPECT_TRUE(handler->driverConfig().reader.transport.valid);
    EXPECT_EQ(handler->driverConfig().reader.transport.apiAddress, "https://cloud.orvanta.invalid");
    ASSERT_EQ(settingsSpy->size(), 1);
    EXPECT_EQ(settingsSpy->at(0).at(0).value<DriverSettings>().proxy.type,
              DriverSettings::ProxySettings::System);
}

TEST_F(DriverSimRoadTest, ChangedStatesAndEventsArePushed)
{
    QSignalSpy events(handler.get(), &CommandHandler::commandEventRegisterRemoteDevice);
    // Control line: state type, new state, API error code 7, then the message as the rest of the
    // line.
    sim.control("state wsTransport wsClientError 7 no route to host");
    ASSERT_TRUE(waitUntil([this] { return shown(DriverReaderStateType::wsTransport).apiErrorCode == 7; }));
    EXPECT_EQ(shown(DriverReaderStateType::wsTransport).message, "no route to host");

    // "register-once" sets the once flag; all words after it form the display name "Pixel 7".
    sim.control("event register-once Pixel 7");
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
    const auto event = events.at(0).at(0).value<CommandHandler::CommandEventRegisterRemoteDevice>();
    EXPECT_EQ(event.displayName, "Pixel 7");
    EXPECT_TRUE(event.once);
}

TEST_F(DriverSimRoadTest, CommandsAreAnsweredAsConfiguredAndLogged)
{
    auto activate = std::make_shared<CommandRequest>("activateReader");
    activate->data["login"] = "user";
    activate->data["password"] = "secret";
    activate->data["apiAddress"] = "https://cloud.orvanta.invalid";
    auto setConfig = std::make_shared<CommandRequest>("setConfig");
    auto answered = std::make_shared<CommandRequest>("registerRemoteDevice");
    QSignalSpy activated(activate.get(), &CommandRequest::commandData);
    QSignalSpy configError(setConfig.get(), &CommandRequest::commandError);
    // Sent in this order, so driver-sim logs answered at index 0, setConfig at 1 and activate at
    // 2.
    for (const auto& request : {answered, setConfig, activate})
        handler->send(request);

    ASSERT_TRUE(waitUntil([&] { return activated.size() == 1 && configError.size() == 1; }));
    // The handler prepends its own label to driver-sim's "bad file" text.
    EXPECT_EQ(configError.at(0).at(0).value<ApiError>().message, QStringLiteral("Статус: bad file"));
    // A successful activation changes the simulated driver, which pushes its new reader state.
    EXPECT_TRUE(waitUntil(
        [this] { return shown(DriverReaderStateType::reader).state == DriverReaderState::working; }));

    ASSERT_TRUE(sim.waitForCommands(3));
    // The logged command equals the request's data object as sent, password included.
    EXPECT_EQ(sim.commands().at(0), answered->data);
    EXPECT_EQ(sim.commands().at(2), activate->data);

    // The unanswered command fails when the link goes.
    QSignalSpy dropped(answered.get(), &CommandRequest::commandError);
    // registerRemoteDevice got no reply, so closing the link must end it with an error marked as a
    // request error.
    sim.control("disconnect");
    ASSERT_TRUE(waitUntil([&] { return dropped.size() == 1; }));
    EXPECT_TRUE(dropped.at(0).at(0).value<ApiError>().requestError);
}

} // namespace
