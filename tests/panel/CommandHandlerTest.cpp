/*
 * Tests CommandHandler on top of a CommandClient. It covers sending replies to the request with
 * the same id, failing requests on bad replies and on link loss, and turning pushed "update"
 * messages into state, event, settings and config. The fixture connects through a
 * LoopbackDriverService and clears the state spy once the handler reports StateDriverConnected.
 * push and pushText use a marker request as a barrier: the pushed frame is written before the
 * marker's reply on the same stream, so once the marker is answered, the push has been handled.
 * The link tests have no service and drive the handler by emitting the client's state and data
 * signals themselves.
 */
#include "CommandHandler.h"
#include "DiagnosticCapture.h"
#include "LoopbackDriverService.h"
#include "drvcmd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using TypeStates = DriverReaderTypeStates;

// One entry of a type map, made of state name, message and API error code. The message defaults to
// empty and the code to 0.
QJsonObject stateObject(const char* state, const char* message = "", int code = 0)
{
    return QJsonObject{{"state", state}, {"message", message}, {"apiErrorCode", code}};
}

// An ok update whose readers array holds exactly one type map. MalformedStatePushesAreDropped
// shows that two maps are rejected.
QJsonObject statePush(const QJsonObject& typeMap)
{
    return QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{typeMap}}}}};
}

// A handler over a client connected to a loopback service.
class CommandHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.start();
        ASSERT_TRUE(service.waitForClient());
        ASSERT_TRUE(
            waitUntil([this] { return handler.getState().state == CommandHandler::StateDriverConnected; }));
        // Drops the state emissions from connecting, so each test counts only its own.
        stateSpy.clear();
    }

    // Returns the same shared pointer the handler was given, so the caller keeps the request alive
    // and can spy on its signals.
    std::shared_ptr<CommandRequest> sendRequest(const QString& cmd)
    {
        auto request = std::make_shared<CommandRequest>(cmd);
        handler.send(request);
        return request;
    }

    // Pushes a message and waits until the handler has read it (the marker reply comes back behind it).
    void push(const QJsonObject& message) { pushText(QJsonDocument(message).toJson()); }
    // pushText takes raw text so that bodies QJsonObject cannot express can still be pushed.
    void pushText(const QByteArray& body)
    {
        auto marker = sendRequest("marker");
        QSignalSpy answered(marker.get(), &CommandRequest::commandData);
        // Waits until the marker has reached the service, so it is pending in the handler before
        // its reply is written.
        service.waitForObjects(1);
        service.writeRaw(LoopbackDriverService::frame(body));
        // The reply goes behind the pushed frame. The client reads in order, so an answered marker
        // means the frame ahead of it was handled.
        service.sendObject(QJsonObject{{"cmd", "marker"}, {"id", marker->id}, {"status", "ok"}});
        // An ASSERT in a helper ends only the helper. Callers wrap push in ASSERT_NO_FATAL_FAILURE
        // so the test stops too.
        ASSERT_TRUE(waitUntil([&] { return answered.size() == 1; }));
    }

    CommandHandler::FullState lastState() const
    {
        // Argument 0 of the latest state emission. The caller must first make sure the spy is not
        // empty.
        return stateSpy.last().at(0).value<CommandHandler::FullState>();
    }

    LoopbackDriverService service;
    CommandClient client{service.port()};
    CommandHandler handler{client};
    QSignalSpy stateSpy{&handler, &CommandHandler::state};
};

TEST_F(CommandHandlerTest, ReplyGoesToTheRequestWithItsId)
{
    auto first = sendRequest("activateReader");
    auto second = sendRequest("setConfig");
    QSignalSpy firstData(first.get(), &CommandRequest::commandData);
    QSignalSpy secondData(second.get(), &CommandRequest::commandData);
    // The handler sends each request's data object as it stands, in the order the requests were
    // sent.
    const auto sent = service.waitForObjects(2);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], first->data);
    EXPECT_EQ(sent[1]["cmd"].toString(), "setConfig");

    // Its cmd differs from the request's. Only the id picks the request, and the whole reply is
    // delivered unchanged, extra member included.
    const QJsonObject reply{{"cmd", "whatever"}, {"id", second->id}, {"status", "ok"}, {"extra", 5}};
    service.sendObject(reply);
    ASSERT_TRUE(waitUntil([&] { return secondData.size() == 1; }));
    EXPECT_EQ(secondData.at(0).at(0).toJsonObject(), reply);
    EXPECT_EQ(firstData.size(), 0);

    // Answered once: a second reply with the same id finds nothing.
    service.sendObject(reply);
    // This reply comes after the duplicate, so by the time it is answered the duplicate has been
    // handled and did nothing.
    service.sendObject(QJsonObject{{"cmd", "x"}, {"id", first->id}, {"status", "ok"}});
    ASSERT_TRUE(waitUntil([&] { return firstData.size() == 1; }));
    EXPECT_EQ(secondData.size(), 1);
}

TEST_F(CommandHandlerTest, RequestLargerThanAFrameFailsAtOnceAndIsNotSent)
{
    auto large = std::make_shared<CommandRequest>("setConfig");
    // With the JSON around it, the text makes a body larger than a frame holds.
    large->data["config"] = QString(static_cast<int>(drvcmd::MaxBodySize), 'x');
    QSignalSpy errors(large.get(), &CommandRequest::commandError);
    handler.send(large);
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    // Set for a request that failed without a reply. The driver-reply failures below leave it
    // false.
    EXPECT_TRUE(errors.at(0).at(0).value<ApiError>().requestError);

    auto next = sendRequest("activateReader");
    // The first object the service receives is the next request, so the large one was never
    // written.
    const auto sent = service.waitForObjects(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["cmd"].toString(), "activateReader");
}

struct ErrorReplyCase
{
    QJsonObject members;
    QString expectedText;
};

TEST_F(CommandHandlerTest, FailedReplyCarriesTheDriversText)
{
    // A reply fails unless status is exactly "ok", so "OK" and a missing status fail as well. An
    // errorMessage is shown after the "Статус: " prefix, and a missing or empty one gives an empty
    // text.
    const std::vector<ErrorReplyCase> cases = {
        {{{"status", "error"}, {"errorMessage", "нет связи"}}, QStringLiteral("Статус: нет связи")},
        {{{"status", "error"}}, QString()},
        {{{"status", "OK"}, {"errorMessage", ""}}, QString()},
        {{{"errorMessage", "no status"}}, QStringLiteral("Статус: no status")},
    };
    for (const auto& c : cases) {
        auto request = sendRequest("setSettings");
        QSignalSpy errors(request.get(), &CommandRequest::commandError);
        QJsonObject reply = c.members;
        reply["cmd"] = "setSettings";
        reply["id"] = request->id;
        service.sendObject(reply);
        ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
        const auto error = errors.at(0).at(0).value<ApiError>();
        EXPECT_EQ(error.message, c.expectedText);
        // These errors come from the driver's reply, so requestError stays false.
        EXPECT_FALSE(error.requestError);
    }
}

// "\ud800" alone is JSON, and Qt reads it as that one UTF-16 code unit.
const QByteArray loneSurrogates = R"(high \ud800 and low \udc00)";
// The same text built from its two UTF-16 code units, used to compare against what the handler
// produced.
const QString loneSurrogatesText =
    QStringLiteral("high ") + QChar(0xD800) + QStringLiteral(" and low ") + QChar(0xDC00);

TEST_F(CommandHandlerTest, LoneSurrogatesReachTheRequestTheStateAndTheSettings)
{
    QSignalSpy settingsSpy(&handler, &CommandHandler::driverSettings);
    auto request = sendRequest("setConfig");
    QSignalSpy errors(request.get(), &CommandRequest::commandError);
    service.writeRaw(LoopbackDriverService::frame(R"({"cmd": "setConfig", "id": ")" + request->id.toUtf8() +
                                                  R"(", "status": "error", "errorMessage": ")" +
                                                  loneSurrogates + "\"}"));
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors.at(0).at(0).value<ApiError>().message, "Статус: " + loneSurrogatesText);

    // One push carries the surrogates in a state message, in a settings comment and as a settings
    // key. None of them stops the state or the settings from being taken.
    ASSERT_NO_FATAL_FAILURE(
        pushText(R"({"cmd": "update", "status": "ok", "state": {"readers": [{"wsTransport":
              {"state": "wsClientError", "apiErrorCode": 7, "message": ")" +
                 loneSurrogates + R"("}}]}, "config": {"readers": [], "settings": {"proxy": {"type": "system",
              "comment": ")" +
                 loneSurrogates + R"(", ")" + loneSurrogates + R"(": 1}}}})"));
    const auto shown = handler.getState().typeStates.state(DriverReaderStateType::wsTransport);
    EXPECT_EQ(shown.state, DriverReaderState::wsClientError);
    EXPECT_EQ(shown.apiErrorCode, 7);
    // The state's message is a std::string that holds the text as QString::toUtf8 converts it.
    EXPECT_EQ(shown.message, loneSurrogatesText.toUtf8().toStdString());
    ASSERT_EQ(settingsSpy.size(), 1);
    EXPECT_EQ(settingsSpy.at(0).at(0).value<DriverSettings>().proxy.type,
              DriverSettings::ProxySettings::System);
}

TEST_F(CommandHandlerTest, CancelledRequestIgnoresItsReply)
{
    auto request = sendRequest("registerRemoteDevice");
    QSignalSpy data(request.get(), &CommandRequest::commandData);
    // Cancelled before its reply is written. The state push after the reply shows that the reply
    // has been read.
    handler.cancel(request);
    service.sendObject(QJsonObject{{"cmd", "registerRemoteDevice"}, {"id", request->id}, {"status", "ok"}});
    ASSERT_NO_FATAL_FAILURE(push(statePush(QJsonObject{{"reader", stateObject("working")}})));
    EXPECT_EQ(data.size(), 0);
}

TEST_F(CommandHandlerTest, MessageWithoutCmdIsDroppedWithALine)
{
    DiagnosticCapture diagnostics;
    auto request = sendRequest("activateReader");
    QSignalSpy data(request.get(), &CommandRequest::commandData);
    // Its id matches a pending request, yet the message is dropped because it has no cmd.
    service.sendObject(QJsonObject{{"id", request->id}, {"status", "ok"}});
    ASSERT_NO_FATAL_FAILURE(push(statePush(QJsonObject{{"reader", stateObject("working")}})));
    EXPECT_EQ(data.size(), 0);
    EXPECT_TRUE(diagnostics.lines().contains("CommandHandler::onClientData no cmd field"));
}

TEST_F(CommandHandlerTest, LinkLossFailsPendingRequestsInOrderAfterTheState)
{
    QStringList events;
    QObject::connect(&handler, &CommandHandler::state, [&](const CommandHandler::FullState& s) {
        // s.state is printed as its enum number.
        events << QStringLiteral("state %1").arg(s.state);
    });
    std::vector<std::shared_ptr<CommandRequest>> requests;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(sendRequest("activateReader"));
        QObject::connect(requests.back().get(), &CommandRequest::commandError,
                         [&events, i](const ApiError& e) {
                             // requestError is printed as 1 or 0.
                             events << QStringLiteral("error %1 %2").arg(i).arg(e.requestError);
                         });
    }
    // The first error slot cancels the third request: it gets no error.
    QObject::connect(requests[0].get(), &CommandRequest::commandError, [&] { handler.cancel(requests[2]); });
    // All three requests must be pending in the handler before the link is cut.
    service.waitForObjects(3);
    service.closeClient();
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 3; }));
    // The state change comes first, then the errors in send order with requestError set. Request 2
    // is missing because it was cancelled.
    EXPECT_EQ(events, (QStringList{"state 3", "error 0 1", "error 1 1"}));
}

TEST_F(CommandHandlerTest, SameStatePushedTwiceIsAnnouncedOnce)
{
    const QJsonObject message = statePush(QJsonObject{{"reader", stateObject("working")}});
    ASSERT_NO_FATAL_FAILURE(push(message));
    // stateSpy was cleared in SetUp, so this is the one emission caused by the push.
    ASSERT_EQ(stateSpy.size(), 1);
    EXPECT_EQ(lastState().state, CommandHandler::StateDriverStateKnown);
    EXPECT_EQ(lastState().typeStates.state(DriverReaderStateType::reader).state, DriverReaderState::working);
    ASSERT_NO_FATAL_FAILURE(push(message));
    // An identical push changes nothing and emits no state.
    EXPECT_EQ(stateSpy.size(), 1);
}

TEST_F(CommandHandlerTest, TransportErrorIsShownWhileTheTransportReconnects)
{
    struct Step
    {
        QJsonObject reported;
        DriverReaderState::State shownState;
        std::string shownMessage;
        int shownCode;
    };
    // The steps run in order on one handler, so each shows what the previous one left. Connecting
    // is shown as wsClientError, and its own message and code are never shown. After an error it
    // keeps that error's message and code, and after working it shows none.
    const std::vector<Step> steps = {
        {stateObject("wsClientConnecting"), DriverReaderState::wsClientError, "", 0},
        {stateObject("wsClientError", "host down", 7), DriverReaderState::wsClientError, "host down", 7},
        {stateObject("wsClientConnecting"), DriverReaderState::wsClientError, "host down", 7},
        {stateObject("working"), DriverReaderState::working, "", 0},
        {stateObject("wsClientConnecting", "retrying", 2), DriverReaderState::wsClientError, "", 0},
    };
    for (const auto& step : steps) {
        ASSERT_NO_FATAL_FAILURE(
            push(statePush(QJsonObject{{"reader", stateObject("working")}, {"wsTransport", step.reported}})));
        const auto shown = handler.getState().typeStates.state(DriverReaderStateType::wsTransport);
        EXPECT_EQ(shown.state, step.shownState);
        EXPECT_EQ(shown.message, step.shownMessage);
        EXPECT_EQ(shown.apiErrorCode, step.shownCode);
    }
}

TEST_F(CommandHandlerTest, UnknownTypesAndStatesAreLeftOutWithALine)
{
    DiagnosticCapture diagnostics;
    // One push mixes a valid entry with an unknown type, a state in the wrong case, an empty
    // object and a plain string. Only the bad entries are left out, and the reader entry still
    // counts.
    ASSERT_NO_FATAL_FAILURE(push(statePush(QJsonObject{{"reader", stateObject("working")},
                                                       {"smartPhone", stateObject("working")},
                                                       {"wsServer", stateObject("Working")},
                                                       {"discoveryServer", QJsonObject{}},
                                                       {"wsTransport", "working"}})));
    const TypeStates& states = handler.getState().typeStates;
    EXPECT_EQ(states.state(DriverReaderStateType::reader).state, DriverReaderState::working);
    // "Working" with a capital W is not a known state, so wsServer stays none.
    EXPECT_EQ(states.state(DriverReaderStateType::wsServer).state, DriverReaderState::none);
    const QStringList lines = diagnostics.lines();
    EXPECT_TRUE(lines.contains("onDriverStates e type unknown: smartPhone"));
    EXPECT_TRUE(lines.contains("onDriverStates e state unknown: Working"));
}

TEST_F(CommandHandlerTest, MalformedStatePushesAreDropped)
{
    DiagnosticCapture diagnostics;
    // Two type maps, where an update must carry exactly one.
    const QJsonObject twoReaders{{"readers", QJsonArray{QJsonObject{{"reader", stateObject("working")}},
                                                        QJsonObject{{"reader", stateObject("working")}}}}};
    ASSERT_NO_FATAL_FAILURE(push(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"state", twoReaders}}));
    // An empty type map is rejected with its own line.
    ASSERT_NO_FATAL_FAILURE(push(statePush(QJsonObject{})));
    // Not an "ok" "update": dropped before the update handling.
    ASSERT_NO_FATAL_FAILURE(push(QJsonObject{{"cmd", "update"}, {"status", "error"}, {"state", twoReaders}}));
    // This is not an update either, so it is dropped without reaching the state handling.
    ASSERT_NO_FATAL_FAILURE(push(QJsonObject{{"cmd", "status"}, {"status", "ok"}, {"state", twoReaders}}));
    EXPECT_EQ(stateSpy.size(), 0);
    // Each line appears exactly once, although twoReaders was pushed three times, so the
    // error-status and non-update messages never reached onDriverStates.
    EXPECT_EQ(diagnostics.lines().count("onDriverStates e readers.size() != 1"), 1);
    EXPECT_EQ(diagnostics.lines().count("onDriverStates e state.isEmpty()"), 1);
}

TEST_F(CommandHandlerTest, EventsAreEmittedInOrder)
{
    QStringList events;
    QObject::connect(&handler, &CommandHandler::commandEventRegisterRemoteDevice,
                     [&](const CommandHandler::CommandEventRegisterRemoteDevice& e) {
                         // e.event is the whole event object, so id is read from it. e.once prints
                         // as 1 or 0.
                         events << QStringLiteral("register %1 %2 %3")
                                       .arg(e.displayName)
                                       .arg(e.once)
                                       .arg(e.event["id"].toInt());
                     });
    QObject::connect(&handler, &CommandHandler::commandEventCancelRegisterRemoteDevice,
                     [&] { events << "cancel"; });
    // Only registerRemoteDevice entries with a displayName, and cancelRegisterRemoteDevice, are
    // emitted. once counts only when it is the JSON true, so the string "true" gives 0. The entry
    // without a displayName, the unknown type, the empty object and the bare string are all
    // skipped.
    const QJsonArray list{
        QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", "Pixel"}, {"once", true}, {"id", 1}},
        QJsonObject{{"type", "cancelRegisterRemoteDevice"}},
        QJsonObject{{"type", "registerRemoteDevice"}, {"once", true}, {"id", 2}},
        QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", "iPhone"}, {"once", "true"}, {"id", 3}},
        QJsonObject{{"type", "somethingElse"}, {"displayName", "x"}},
        QJsonObject{},
        "registerRemoteDevice",
    };
    ASSERT_NO_FATAL_FAILURE(
        push(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", list}}}}));
    EXPECT_EQ(events, (QStringList{"register Pixel 1 1", "cancel", "register iPhone 0 3"}));
}

TEST_F(CommandHandlerTest, SettingsArriveEvenWithARejectedConfig)
{
    QSignalSpy settingsSpy(&handler, &CommandHandler::driverSettings);
    // A config with no readers whose settings hold only the given proxy type.
    const auto configWith = [](const char* proxyType) {
        return QJsonObject{{"readers", QJsonArray{}},
                           {"settings", QJsonObject{{"proxy", QJsonObject{{"type", proxyType}}}}}};
    };
    ASSERT_NO_FATAL_FAILURE(
        push(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"config", configWith("system")}}));
    // "SYSTEM" does not match "system", so the type falls back to Off, but the settings are still
    // emitted.
    ASSERT_NO_FATAL_FAILURE(
        push(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"config", configWith("SYSTEM")}}));
    ASSERT_EQ(settingsSpy.size(), 2);
    EXPECT_EQ(settingsSpy.at(0).at(0).value<DriverSettings>().proxy.type,
              DriverSettings::ProxySettings::System);
    EXPECT_EQ(settingsSpy.at(1).at(0).value<DriverSettings>().proxy.type, DriverSettings::ProxySettings::Off);
    // The config has no readers, so it gives no valid transport.
    EXPECT_FALSE(handler.driverConfig().reader.transport.valid);
}

TEST_F(CommandHandlerTest, PushedConfigReplacesTheStoredOne)
{
    // A scheme and host in mixed case, with trailing slashes.
    const QJsonObject transport{{"apiAddress", "HTTPS://Cloud.Example//"}, {"address", "wss://t/"}};
    const QJsonObject config{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}};
    ASSERT_NO_FATAL_FAILURE(push(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"config", config}}));
    EXPECT_TRUE(handler.driverConfig().valid);
    // Stored with the scheme and host lowercased and the trailing slashes removed.
    EXPECT_EQ(handler.driverConfig().reader.transport.apiAddress, "https://cloud.example");

    // A readers array of numbers is rejected. It still replaces the stored config rather than
    // leaving the earlier one in place.
    ASSERT_NO_FATAL_FAILURE(push(QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"config", QJsonObject{{"readers", QJsonArray{1, 2}}}}}));
    EXPECT_FALSE(handler.driverConfig().valid);
    EXPECT_FALSE(handler.driverConfig().reader.transport.valid);
}

TEST(CommandHandlerLink, SendWhileTheLinkIsDownFailsAtOnce)
{
    // Never started, so the link is not connected.
    CommandClient client(1);
    CommandHandler handler(client);
    auto request = std::make_shared<CommandRequest>("activateReader");
    QSignalSpy errors(request.get(), &CommandRequest::commandError);
    handler.send(request);
    // Checked without waiting, because the error is emitted inside send.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.at(0).at(0).value<ApiError>().requestError);
    // Cancelling a request that has already failed emits nothing more.
    handler.cancel(request);
    EXPECT_EQ(errors.size(), 1);
}

TEST(CommandHandlerLink, LinkStatesMapToHandlerStates)
{
    CommandClient client(1);
    CommandHandler handler(client);
    // Connecting shows as StateConnecting only when the previous state was not an unavailable one.
    // After Error or ServiceUnavailable, the handler keeps that state while the client retries,
    // and Stopped resets this.
    const std::vector<std::pair<CommandClient::State, CommandHandler::State>> steps = {
        {CommandClient::StateConnecting, CommandHandler::StateConnecting},
        {CommandClient::StateError, CommandHandler::StateDriverUnavailable},
        {CommandClient::StateConnecting, CommandHandler::StateDriverUnavailable},
        {CommandClient::StateConnected, CommandHandler::StateDriverConnected},
        {CommandClient::StateServiceUnavailable, CommandHandler::StateServiceUnavailable},
        {CommandClient::StateConnecting, CommandHandler::StateServiceUnavailable},
        {CommandClient::StateStopped, CommandHandler::StateStopped},
        {CommandClient::StateConnecting, CommandHandler::StateConnecting},
    };
    for (const auto& [linkState, expected] : steps) {
        // Qt signals are public, so the test emits the client's state itself, with no socket.
        emit client.state(linkState);
        EXPECT_EQ(handler.getState().state, expected) << "link state " << linkState;
    }
}

TEST(CommandHandlerLink, StatePushesCountOnlyWhileConnected)
{
    CommandClient client(1);
    CommandHandler handler(client);
    QSignalSpy stateSpy(&handler, &CommandHandler::state);
    DiagnosticCapture diagnostics;
    const QJsonObject message = statePush(QJsonObject{{"reader", stateObject("working")}});
    emit client.state(CommandClient::StateError);
    // While the link is in error, data is ignored without writing a diagnostic line.
    emit client.data(message);
    EXPECT_EQ(handler.getState().state, CommandHandler::StateDriverUnavailable);
    EXPECT_TRUE(diagnostics.lines().isEmpty());
    emit client.state(CommandClient::StateConnected);
    emit client.data(message);
    EXPECT_EQ(handler.getState().state, CommandHandler::StateDriverStateKnown);
    // A link change drops the known transport states.
    emit client.state(CommandClient::StateError);
    EXPECT_TRUE(handler.getState().typeStates.equals(TypeStates()));
    // Four states: DriverUnavailable, DriverConnected, DriverStateKnown and DriverUnavailable
    // again.
    EXPECT_EQ(stateSpy.size(), 4);
}

} // namespace
