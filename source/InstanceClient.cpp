/*
 * Connects a further instance to the primary instance's local socket and sends it frames built by
 * InstanceServer::frame. connectToPrimary retries until its deadline, and send blocks until the
 * socket has written everything.
 */
#include "InstanceClient.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

InstanceClient::InstanceClient(const QString& path) : path(path) {}

bool InstanceClient::connectToPrimary(int timeoutMs)
{
    if (socket.state() == QLocalSocket::ConnectedState)
        return true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        socket.connectToServer(path);
        // Each attempt waits only for what is left of the budget, and never less than zero. With
        // timeoutMs 1000 and 990 ms gone, the attempt waits 10 ms.
        const int left = std::max(0, timeoutMs - static_cast<int>(timer.elapsed()));
        if (socket.waitForConnected(left))
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

bool InstanceClient::send(InstanceServer::FrameType type, const QByteArray& payload, int timeoutMs)
{
    // The server drops a client that announces a larger payload, so such a frame is refused before
    // anything is written.
    if (payload.size() > InstanceServer::MaxPayloadSize)
        return false;
    const QByteArray frame = InstanceServer::frame(type, payload);
    if (socket.write(frame) != frame.size())
        return false;
    // timeoutMs bounds each wait on its own, not the whole flush.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    return true;
}
