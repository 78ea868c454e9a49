// InstanceClient: a further instance's connection to the primary instance's socket.
#pragma once

#include "InstanceServer.h"

#include <QLocalSocket>
#include <QString>

class InstanceClient
{
public:
    explicit InstanceClient(const QString& path);

    // Retries while the primary may still be setting up its socket; false when it was not reached in time.
    bool connectToPrimary(int timeoutMs);
    // Writes one frame and waits until it is sent; false when it could not be.
    bool send(InstanceServer::FrameType type, const QByteArray& payload, int timeoutMs);

private:
    const QString path;
    QLocalSocket socket;
};
