// InstanceServer: the primary instance's socket, which hands on what further instances of the program send.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QTimer>

class QLocalSocket;

class InstanceServer : public QObject
{
    Q_OBJECT

public:
    // A frame is one type byte, a big-endian 32-bit payload length and the payload.
    enum FrameType : quint8
    {
        FrameNewInstance = 1,
        FrameMessage = 2,
    };
    static constexpr int DefaultSilentClientTimeoutMs = 5000;

    // Listens at `path` for as long as it lives, listening anew whenever the socket stops (as QLocalServer
    // does when it cannot accept a connection). A client that sends no frame for `silentClientTimeoutMs` is
    // dropped. The caller holds the instance lock, so a file left at `path` is stale.
    explicit InstanceServer(const QString& path, int silentClientTimeoutMs = DefaultSilentClientTimeoutMs,
                            QObject* parent = nullptr);
    ~InstanceServer() override;

    static QByteArray frame(FrameType type, const QByteArray& payload);
    // Messages carry a command line; anything far larger is not one of ours.
    static constexpr int MaxPayloadSize = 1024 * 1024;

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    void listen();
    void onNewConnection();
    void readFrames(QLocalSocket* client, QTimer* silence, quint32 instanceId);
    void dropClient(QLocalSocket* client);

    const QString path;
    const int silentClientTimeoutMs;
    QLocalServer server;
    QFileSystemWatcher socketFolder;
    QTimer listenRetry;
    bool listenFailureReported = false;
    // Connected clients, oldest first.
    QList<QLocalSocket*> clients;
    quint32 nextInstanceId = 1;
};
