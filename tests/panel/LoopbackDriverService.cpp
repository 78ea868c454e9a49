/*
 * Plays the driver's control service on a system-chosen loopback port for one client at a time: it
 * accepts the client, writes framed JSON to it and decodes the client's frames. A frame is a
 * 16-byte header of four native-order 32-bit words, namely body length, command and two all-ones
 * words, followed by the JSON body. The waits run the Qt event loop through QTest, so the sockets
 * make progress while a test waits.
 */
#include "LoopbackDriverService.h"

#include <QJsonDocument>
#include <QTest>
#include <cstring>

LoopbackDriverService::LoopbackDriverService()
{
    // Any: "localhost" may resolve to ::1 or 127.0.0.1, both reach a dual-stack listener.
    server.listen(QHostAddress::Any, 0);
}

bool LoopbackDriverService::waitForClient(int timeoutMs)
{
    if (!waitUntil([this] { return server.hasPendingConnections(); }, timeoutMs))
        return false;
    client = server.nextPendingConnection();
    // Drops leftover bytes of an earlier client, so they cannot be read as the start of a new
    // client's frame.
    received.clear();
    return true;
}

void LoopbackDriverService::closeClient()
{
    // abort drops the connection at once and discards unsent data.
    client->abort();
    client = nullptr;
}

void LoopbackDriverService::writeRaw(const QByteArray& bytes)
{
    client->write(bytes);
    // flush pushes the bytes out now instead of at the next turn of the event loop.
    client->flush();
}

void LoopbackDriverService::sendObject(const QJsonObject& object)
{
    writeRaw(frame(QJsonDocument(object).toJson()));
}

QVector<QJsonObject> LoopbackDriverService::waitForObjects(int count, int timeoutMs)
{
    QVector<QJsonObject> objects;
    waitUntil(
        [&] {
            received += client->readAll();
            // An incomplete frame stays in `received` for the next poll. A 40-byte body, for
            // example, is decoded only once 56 bytes are buffered.
            while (received.size() >= 16) {
                quint32 length = 0;
                std::memcpy(&length, received.constData(), sizeof length);
                if (received.size() < 16 + static_cast<int>(length))
                    break;
                objects.append(QJsonDocument::fromJson(received.mid(16, static_cast<int>(length))).object());
                received.remove(0, 16 + static_cast<int>(length));
            }
            // Every complete frame read so far is returned, so the result may hold more than
            // `count` objects. After a time-out it holds whatever was decoded by then.
            return objects.size() >= count;
        },
        timeoutMs);
    return objects;
}

QByteArray LoopbackDriverService::header(quint32 length, quint32 command)
{
    // The command word comes second; frame() leaves it at 0.
    const quint32 words[4] = {length, command, 0xFFFFFFFF, 0xFFFFFFFF};
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words);
}

QByteArray LoopbackDriverService::frame(const QByteArray& body)
{
    return header(static_cast<quint32>(body.size())) + body;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

void processEventsFor(int ms)
{
    QTest::qWait(ms);
}
