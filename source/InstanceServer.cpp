#include "InstanceServer.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

namespace {
constexpr int frameHeaderSize = 5;
// Further starts come one at a time and leave within moments; clients beyond this many are not real ones,
// and each costs a descriptor of the panel's limited supply.
constexpr int maxClients = 16;
// A further start waits up to ten seconds for the socket, so a lost one is set up again well within that.
constexpr int listenRetryMs = 1000;
} // namespace

InstanceServer::InstanceServer(const QString& path, int silentClientTimeoutMs, QObject* parent)
    : QObject(parent), path(path), silentClientTimeoutMs(silentClientTimeoutMs)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
    // QLocalServer closes its socket and removes its file when an accept fails (out of descriptors), and
    // tells nobody: the file's folder is watched for that, and while listening fails it is tried again.
    listenRetry.setInterval(listenRetryMs);
    connect(&listenRetry, &QTimer::timeout, this, &InstanceServer::listen);
    connect(&socketFolder, &QFileSystemWatcher::directoryChanged, this, &InstanceServer::listen);
    if (!socketFolder.addPath(QFileInfo(path).absolutePath()))
        listenRetry.start(); // without a watch, look now and then
    listen();
}

InstanceServer::~InstanceServer()
{
    // The clients close with the server; their last signals must not reach what is already gone here.
    for (QLocalSocket* client : qAsConst(clients))
        client->disconnect(this);
}

QByteArray InstanceServer::frame(FrameType type, const QByteArray& payload)
{
    QByteArray frame(frameHeaderSize, '\0');
    frame[0] = static_cast<char>(type);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 1);
    return frame + payload;
}

void InstanceServer::listen()
{
    if (server.isListening()) {
        // After a failed accept QLocalServer still counts as listening, but its socket and file are gone.
        if (QFileInfo::exists(path))
            return;
        qDebug().noquote() << "InstanceServer::listen e socket lost:" << server.errorString();
        server.close();
    }
    QLocalServer::removeServer(path);
    if (server.listen(path)) {
        if (listenFailureReported)
            qDebug() << "InstanceServer::listen: listening again";
        listenFailureReported = false;
        if (!socketFolder.directories().isEmpty())
            listenRetry.stop();
        return;
    }
    if (!listenFailureReported)
        qDebug().noquote() << "InstanceServer::listen e" << server.errorString();
    listenFailureReported = true;
    listenRetry.start();
}

void InstanceServer::onNewConnection()
{
    while (QLocalSocket* client = server.nextPendingConnection()) {
        // The newest is the likeliest to be a real start; silent ones would go by their time-out anyway.
        if (clients.size() >= maxClients)
            dropClient(clients.front());
        clients.append(client);
        const quint32 instanceId = nextInstanceId++;
        auto* silence = new QTimer(client);
        silence->setSingleShot(true);
        silence->setInterval(silentClientTimeoutMs);
        connect(silence, &QTimer::timeout, this, [this, client] { dropClient(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { dropClient(client); });
        connect(client, &QLocalSocket::readyRead, this,
                [this, client, silence, instanceId] { readFrames(client, silence, instanceId); });
        silence->start();
        readFrames(client, silence, instanceId);
    }
}

void InstanceServer::readFrames(QLocalSocket* client, QTimer* silence, quint32 instanceId)
{
    // A receiver may run an event loop in which this client goes away.
    const QPointer<QLocalSocket> alive(client);
    while (alive && client->bytesAvailable() >= frameHeaderSize) {
        char header[frameHeaderSize];
        client->peek(header, frameHeaderSize);
        const auto type = static_cast<quint8>(header[0]);
        const quint32 size = qFromBigEndian<quint32>(header + 1);
        if ((type != FrameNewInstance && type != FrameMessage) ||
            size > static_cast<quint32>(MaxPayloadSize)) {
            qDebug() << "InstanceServer::readFrames e bad frame";
            dropClient(client);
            return;
        }
        if (static_cast<quint64>(client->bytesAvailable()) < frameHeaderSize + size)
            return;
        client->skip(frameHeaderSize);
        const QByteArray payload = client->read(size);
        silence->start();
        if (type == FrameNewInstance)
            emit instanceStarted();
        else
            emit receivedMessage(instanceId, payload);
    }
}

void InstanceServer::dropClient(QLocalSocket* client)
{
    if (!clients.removeOne(client))
        return;
    client->disconnect(this);
    client->abort();
    client->deleteLater();
}
