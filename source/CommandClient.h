// TCP link to the driver's control service: sends framed JSON objects, reads them back, reconnects.
#pragma once

#include "drvcmd.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <memory>

class QTcpSocket;

class CommandClient : public QObject
{
    Q_OBJECT
public:
    enum State : int
    {
        StateStopped = 0,
        StateConnecting = 1,
        StateServiceUnavailable = 2,
        StateError = 3,
        StateConnected = 4
    };

    static constexpr quint16 DefaultPort = 8515;
    static constexpr int ReconnectIntervalMs = 3000;
    // Most bytes taken from the socket at a time, and most that the socket buffers.
    static constexpr int ReadChunkSize = 64 * 1024;

    // The product always talks to DefaultPort; tests point the client at their own server.
    explicit CommandClient(quint16 port = DefaultPort, QObject* parent = nullptr);
    ~CommandClient() override;

    void start();
    void stop();
    bool send(const QJsonObject& obj);

    State getState() const { return clientState; }

signals:
    void data(QJsonObject data);
    void state(CommandClient::State state);

private slots:
    void reconnectSocket();
    void onSckConnected();
    void onSckDisconnected();
    void onSckReadyRead();
    void onSckError(QAbstractSocket::SocketError socketError);

private:
    void setState(State newState);
    void connectSocket();
    void giveUpLostStream();

    std::shared_ptr<QTcpSocket> socket;
    drvcmd::FrameReader reader;
    State clientState = StateStopped;
    QTimer reconnectTimer;
    const quint16 port;
};

Q_DECLARE_METATYPE(CommandClient::State)
