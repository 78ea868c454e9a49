#include "InstanceServer.h"
#include "LoopbackDriverService.h"

#include <QLocalSocket>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Long enough that no client here is dropped for its silence.
constexpr int SilenceMs = 120000;

class InstanceServerLimits : public testing::Test
{
protected:
    std::unique_ptr<QLocalSocket> connectClient()
    {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(path);
        client->waitForConnected(5000);
        return client;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    InstanceServer server{path, SilenceMs};
    QSignalSpy messages{&server, &InstanceServer::receivedMessage};
};

} // namespace

TEST_F(InstanceServerLimits, KeepsSixteenClientsAndMakesRoomForANewOneByDroppingTheOldest)
{
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 17; ++i) {
        clients.push_back(connectClient());
        ASSERT_EQ(clients.back()->state(), QLocalSocket::ConnectedState);
    }

    ASSERT_TRUE(waitUntil([&] { return clients.front()->state() == QLocalSocket::UnconnectedState; }, 10000))
        << "the oldest of 17 clients was kept";
    // The sixteen others are all still served.
    for (int i = 1; i < 17; ++i)
        clients[i]->write(InstanceServer::frame(InstanceServer::FrameMessage, QByteArray::number(i)));
    EXPECT_TRUE(waitUntil([&] { return messages.size() == 16; }, 10000)) << messages.size();
    QSet<QByteArray> received;
    for (const QList<QVariant>& message : qAsConst(messages))
        received.insert(message.at(1).toByteArray());
    EXPECT_EQ(received.size(), 16);
    EXPECT_FALSE(received.contains("0"));
}

TEST_F(InstanceServerLimits, AMessageOfTheLargestSizeIsHandedOn)
{
    const std::unique_ptr<QLocalSocket> client = connectClient();
    const QByteArray largest(InstanceServer::MaxPayloadSize, 'a');
    client->write(InstanceServer::frame(InstanceServer::FrameMessage, largest));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, 10000));
    EXPECT_EQ(messages.front().at(1).toByteArray(), largest);
}

TEST_F(InstanceServerLimits, AClientThatAnnouncesALargerMessageIsDroppedAtOnce)
{
    const std::unique_ptr<QLocalSocket> client = connectClient();
    // The whole of it is sent: a server that waited for it would hand it on.
    client->write(InstanceServer::frame(InstanceServer::FrameMessage,
                                        QByteArray(InstanceServer::MaxPayloadSize + 1, 'a')));
    // The server hands a message on as it reads it, so before it drops the client.
    ASSERT_TRUE(waitUntil([&] { return client->state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(messages.size(), 0);
}
