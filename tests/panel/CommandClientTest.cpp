/*
 * Tests how CommandClient reads frames and handles its connection, against a LoopbackDriverService
 * on a local port. The fixture starts the client and waits until the service has accepted it and
 * the client reports StateConnected, so each test begins on a live link. Bytes the service writes
 * raw are then checked through a spy on the data signal. A frame is a 16-byte header from
 * LoopbackDriverService::header followed by the body. The tests cut, corrupt, pad and break that
 * stream to check when objects are emitted, when they are dropped, and when the connection is
 * given up and made again.
 */
#include "CommandClient.h"
#include "DiagnosticCapture.h"
#include "LoopbackDriverService.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Each test gets a new service and a client bound to its port. The spy is made together with the
// client, so it records every data emission from the start.
class CommandClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a listening server the client could never connect, and every later wait would
        // only time out.
        ASSERT_TRUE(service.server.isListening());
        client.start();
        ASSERT_TRUE(service.waitForClient());
        // The service's accept and the client's own state change are separate events, and the
        // tests need both before they write or send.
        ASSERT_TRUE(waitUntil([this] { return client.getState() == CommandClient::StateConnected; }));
    }

    // Argument 0 of the index-th data emission, which is the emitted JSON object.
    QJsonObject dataAt(int index) const { return dataSpy.at(index).at(0).toJsonObject(); }

    LoopbackDriverService service;
    CommandClient client{service.port()};
    QSignalSpy dataSpy{&client, &CommandClient::data};
};

// Each body is 25 bytes, so its frame is 41 bytes. The split and cut tests below use offsets
// inside these frames.
const QByteArray firstBody = R"({"cmd": "update", "n": 1})";
const QByteArray secondBody = R"({"cmd": "update", "n": 2})";

TEST_F(CommandClientTest, TwoFramesInOneSegmentAreEmittedInOrder)
{
    // Both frames are written together, so one read can hold both and the client must not stop
    // after the first.
    service.writeRaw(LoopbackDriverService::frame(firstBody) + LoopbackDriverService::frame(secondBody));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 2; }));
    EXPECT_EQ(dataAt(0)["n"].toInt(), 1);
    EXPECT_EQ(dataAt(1)["n"].toInt(), 2);
}

TEST_F(CommandClientTest, SplitHeaderAndBodyWaitForTheirLastByte)
{
    // The first part rides behind a whole frame, so that it is read on its own.
    const QByteArray bytes = LoopbackDriverService::frame(firstBody);
    // The 10 trailing bytes are only part of the 16-byte header, so they must stay buffered and
    // produce nothing.
    service.writeRaw(LoopbackDriverService::frame(secondBody) + bytes.left(10));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 1; }));
    // Bytes 10 to 20: 6 bytes complete the header and 5 start the body, so no object may come out
    // yet.
    service.writeRaw(bytes.mid(10, 6 + 5));
    processEventsFor(50);
    EXPECT_EQ(dataSpy.size(), 1);
    // Bytes 21 to 39, which is the rest of the 41-byte frame except its last byte, a length of 41
    // - 22 = 19.
    service.writeRaw(bytes.mid(21, bytes.size() - 22));
    processEventsFor(50);
    EXPECT_EQ(dataSpy.size(), 1);
    // Only the last byte completes the frame. Its object is emitted after the second body's
    // object.
    service.writeRaw(bytes.right(1));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 2; }));
    EXPECT_EQ(dataAt(1)["n"].toInt(), 1);
}

TEST_F(CommandClientTest, LargestBodyIsAccepted)
{
    QByteArray body = R"({"pad": ")";
    // A 9-byte prefix, 0x100000 - 11 'x' characters and 2 closing bytes make a body of exactly
    // 0x100000 bytes. The TooLong case below is one byte over this.
    body += QByteArray(0x100000 - body.size() - 2, 'x') + R"("})";
    ASSERT_EQ(body.size(), 0x100000);
    service.writeRaw(LoopbackDriverService::frame(body));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 1; }));
    // The text is the whole body minus the 11 bytes of JSON around it.
    EXPECT_EQ(dataAt(0)["pad"].toString().size(), 0x100000 - 11);
}

// A header the client must reject. name is used only to name the test instance.
struct BadHeader
{
    const char* name;
    quint32 length;
    quint32 command;
};

// gtest finds this through argument-dependent lookup when it prints the parameter. Only the name
// is written.
void PrintTo(const BadHeader& header, std::ostream* out)
{
    *out << header.name;
}

class CommandClientBadHeaderTest : public CommandClientTest, public ::testing::WithParamInterface<BadHeader>
{};

// A bad header is dropped and reading goes on with the bytes behind it, in the same pass.
TEST_P(CommandClientBadHeaderTest, FramesAroundBadHeadersAreEmittedAtOnce)
{
    // A header with nothing behind it. The bytes after it start the next frame, so a rejected
    // header's length (2 in UnknownCommand) must not consume any of them, or the second frame
    // would be lost.
    const QByteArray bad = LoopbackDriverService::header(GetParam().length, GetParam().command);
    // 100 bad headers in a row make 1600 bytes, far below the 1048592 bytes after which the client
    // gives up, so the link stays connected.
    service.writeRaw(LoopbackDriverService::frame(firstBody) + bad +
                     LoopbackDriverService::frame(secondBody) + bad.repeated(100) +
                     LoopbackDriverService::frame(firstBody));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 3; }));
    EXPECT_EQ(dataAt(1)["n"].toInt(), 2);
    EXPECT_EQ(client.getState(), CommandClient::StateConnected);
}

// EmptyBody has length 0, TooLong is one byte over the largest accepted body, and UnknownCommand
// has a small length with command 1.
INSTANTIATE_TEST_SUITE_P(Headers, CommandClientBadHeaderTest,
                         ::testing::Values(BadHeader{"EmptyBody", 0, 0}, BadHeader{"TooLong", 0x100001, 0},
                                           BadHeader{"UnknownCommand", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandClientTest, FramesBehindDroppedBodiesAreEmittedAtOnce)
{
    QByteArray burst;
    // Text that is not JSON is dropped too, and so is a repeated name that replaces an object, on which
    // Qt's parser would lose memory.
    const QByteArray repeatedName = R"({"state": {"a": 1}, "state": {"b": 2}})";
    // The literal is split because \x takes every hex digit after it, so "\x01date" would go on to
    // read "da" as part of the escape.
    const QByteArray controlCharacter = "{\"cmd\": \"up\x01"
                                        "date\"}";
    // Six bodies that are all dropped: an array, an empty object, text that is not JSON, a bare
    // number, the repeated name and the control character.
    for (const QByteArray& dropped : {QByteArray("[]"), QByteArray("{}"), QByteArray("not json"),
                                      QByteArray("1"), repeatedName, controlCharacter})
        burst += LoopbackDriverService::frame(dropped);
    burst += LoopbackDriverService::frame(firstBody);
    service.writeRaw(burst);
    // Since dataAt(0) has n 1, none of the dropped bodies was emitted ahead of it.
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 1; }, 2000));
    EXPECT_EQ(dataAt(0)["n"].toInt(), 1);
}

// The start of a stream in which no valid header can be found.
struct LostStream
{
    const char* name;
    QByteArray bytes;
};

void PrintTo(const LostStream& stream, std::ostream* out)
{
    *out << stream.name;
}

class CommandClientLostStreamTest : public CommandClientTest, public ::testing::WithParamInterface<LostStream>
{};

// Without a valid header in more bytes than a frame can hold, the frame boundaries are gone for good.
TEST_P(CommandClientLostStreamTest, ConnectionIsGivenUpAndMadeAgain)
{
    // Records diagnostic lines while it lives, so the give-up line can be found.
    DiagnosticCapture diagnostics;
    service.writeRaw(GetParam().bytes + LoopbackDriverService::frame(firstBody));
    ASSERT_TRUE(waitUntil([this] { return client.getState() == CommandClient::StateError; }, 10000));
    // 1048592 is 16 + 0x100000, the size of one largest frame. Scanning that far without finding a
    // header ends the connection.
    EXPECT_TRUE(diagnostics.lines().contains(
        "CommandClient::onSckReadyRead e no valid frame header in 1048592 bytes, reconnecting"))
        << diagnostics.lines().join('\n').toStdString();

    // The client retries after ReconnectIntervalMs. The extra 3000 ms leave room for a loaded
    // machine.
    ASSERT_TRUE(service.waitForClient(CommandClient::ReconnectIntervalMs + 3000));
    service.writeRaw(LoopbackDriverService::frame(secondBody));
    ASSERT_TRUE(waitUntil([this] { return !dataSpy.isEmpty(); }));
    // The first object on the new link is the second body, so the first body written behind the
    // junk was lost with the old connection.
    EXPECT_EQ(dataAt(0)["n"].toInt(), 2);
    EXPECT_EQ(client.getState(), CommandClient::StateConnected);
}

QByteArray oversizedFrame()
{
    // A body twice the largest one. The header is rejected, and the 'x' bytes after it contain no
    // header, so the scan runs past its bound.
    const quint32 length = 2 * drvcmd::MaxBodySize;
    return LoopbackDriverService::header(length) + QByteArray(static_cast<int>(length), 'x');
}

INSTANTIATE_TEST_SUITE_P(Streams, CommandClientLostStreamTest,
                         ::testing::Values(LostStream{"Zeros", QByteArray(4 * 1024 * 1024, '\0')},
                                           LostStream{"OversizedFrameWithItsBody", oversizedFrame()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is how many bytes of a second frame are written before the cut.
class CommandClientCutTest : public CommandClientTest, public ::testing::WithParamInterface<int>
{};

// The service goes away part of the way into a frame and comes back: the new stream is read from its start.
TEST_P(CommandClientCutTest, NewConnectionIsReadFromItsStart)
{
    // The part rides behind a whole frame in one write: once that frame is out, the part has been read too
    // (the cut resets the connection, which would drop bytes not yet read).
    service.writeRaw(LoopbackDriverService::frame(firstBody) +
                     LoopbackDriverService::frame(firstBody).left(GetParam()));
    // Once the whole first frame is out, the partial bytes written with it have been read too,
    // before the reset.
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 1; }));
    service.closeClient();
    ASSERT_TRUE(waitUntil([this] { return client.getState() == CommandClient::StateError; }));
    ASSERT_TRUE(service.waitForClient(CommandClient::ReconnectIntervalMs + 3000));
    service.writeRaw(LoopbackDriverService::frame(secondBody));
    ASSERT_TRUE(waitUntil([this] { return dataSpy.size() == 2; }));
    // If the partial bytes from the old link were kept, the new frame would be parsed from the
    // wrong offset and n 2 would not arrive.
    EXPECT_EQ(dataAt(1)["n"].toInt(), 2);
}

// 10 cuts inside the 16-byte header, and 16 + 5 cuts five bytes into the body.
INSTANTIATE_TEST_SUITE_P(CutAfter, CommandClientCutTest, ::testing::Values(10, 16 + 5),
                         [](const auto& info) { return info.param == 10 ? "MidHeader" : "MidBody"; });

TEST_F(CommandClientTest, SendWritesOneFrameWithTheIndentedBody)
{
    const QJsonObject command{{"cmd", "activateReader"}, {"id", "{1}"}};
    ASSERT_TRUE(client.send(command));
    // QJsonDocument::toJson with no arguments writes indented JSON, the form the client is
    // expected to send.
    const QByteArray body = QJsonDocument(command).toJson();
    // Waits for the header plus the whole body, so readAll returns the complete frame.
    ASSERT_TRUE(waitUntil([&] { return service.client->bytesAvailable() >= 16 + body.size(); }));
    const QByteArray bytes = service.client->readAll();
    EXPECT_EQ(bytes, LoopbackDriverService::header(static_cast<quint32>(body.size())) + body);
}

TEST(CommandClientLifecycle, SendFailsWithoutAConnectedSocket)
{
    // Never started, so there is no socket; port 1 is never connected to.
    CommandClient client(1);
    EXPECT_FALSE(client.send(QJsonObject{{"cmd", "x"}}));

    LoopbackDriverService service;
    CommandClient connected(service.port());
    connected.start();
    ASSERT_TRUE(service.waitForClient());
    ASSERT_TRUE(waitUntil([&] { return connected.getState() == CommandClient::StateConnected; }));
    EXPECT_TRUE(connected.send(QJsonObject{{"cmd", "x"}}));
    // After stop the socket is gone again, and send fails.
    connected.stop();
    EXPECT_FALSE(connected.send(QJsonObject{{"cmd", "x"}}));
}

TEST(CommandClientLifecycle, StopEmitsStoppedOnlyWithASocket)
{
    CommandClient client(1);
    QSignalSpy stateSpy(&client, &CommandClient::state);
    // Before start there is nothing to stop, so no state is emitted.
    client.stop();
    EXPECT_EQ(stateSpy.size(), 0);
    client.start();
    // The first stop emits Stopped. The second finds no socket and emits nothing, which leaves
    // exactly two states.
    client.stop();
    client.stop();
    ASSERT_EQ(stateSpy.size(), 2);
    EXPECT_EQ(stateSpy.at(0).at(0).value<CommandClient::State>(), CommandClient::StateConnecting);
    EXPECT_EQ(stateSpy.at(1).at(0).value<CommandClient::State>(), CommandClient::StateStopped);
}

// Finds a port that nothing listens on by listening on it and letting it go again.
quint16 unusedPort()
{
    // Port 0 lets the system choose a free port. The probe stops listening when it is destroyed at
    // return.
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

TEST(CommandClientLifecycle, RetriesEveryThreeSecondsUntilTheServiceComesUp)
{
    const quint16 port = unusedPort();
    CommandClient client(port);
    QSignalSpy stateSpy(&client, &CommandClient::state);
    client.start();
    // A refused connection on the unused port shows up as StateError.
    ASSERT_TRUE(waitUntil([&] { return client.getState() == CommandClient::StateError; }));
    EXPECT_FALSE(client.send(QJsonObject{{"cmd", "x"}}));

    // One more refused attempt passes without a new state signal.
    processEventsFor(CommandClient::ReconnectIntervalMs + 500);
    QTcpServer server;
    // With something listening on the port now, the next retry connects.
    ASSERT_TRUE(server.listen(QHostAddress::Any, port));
    ASSERT_TRUE(waitUntil([&] { return client.getState() == CommandClient::StateConnected; },
                          CommandClient::ReconnectIntervalMs + 3000));

    // Neither the retry that failed during the wait nor the one that succeeds adds a Connecting,
    // so there are exactly three states.
    QList<CommandClient::State> states;
    for (const auto& arguments : stateSpy)
        states.append(arguments.at(0).value<CommandClient::State>());
    EXPECT_EQ(states, (QList<CommandClient::State>{CommandClient::StateConnecting, CommandClient::StateError,
                                                   CommandClient::StateConnected}));
}

TEST_F(CommandClientTest, LostConnectionIsAnErrorAndReconnects)
{
    // The client sees the service closing its side as a lost link.
    service.closeClient();
    ASSERT_TRUE(waitUntil([this] { return client.getState() == CommandClient::StateError; }));
    ASSERT_TRUE(service.waitForClient(CommandClient::ReconnectIntervalMs + 3000));
    EXPECT_TRUE(waitUntil([this] { return client.getState() == CommandClient::StateConnected; }));
}

} // namespace
