// A scripted driver control service on a loopback port, for tests of the driver link.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>
#include <functional>

class LoopbackDriverService
{
public:
    LoopbackDriverService();

    quint16 port() const { return server.serverPort(); }

    // Waits for the client to connect; false on time-out.
    bool waitForClient(int timeoutMs = 5000);
    void closeClient();

    void writeRaw(const QByteArray& bytes);
    void sendObject(const QJsonObject& object);

    // Objects received from the client so far, decoded from its frames.
    QVector<QJsonObject> waitForObjects(int count, int timeoutMs = 5000);

    static QByteArray frame(const QByteArray& body);
    static QByteArray header(quint32 length, quint32 command = 0);

    QTcpServer server;
    QTcpSocket* client = nullptr;

private:
    QByteArray received;
};

// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Runs the event loop for `ms`, for tests that check that nothing happens.
void processEventsFor(int ms);
