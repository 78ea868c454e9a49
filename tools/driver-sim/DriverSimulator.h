// The simulated control service: accepts clients on localhost, answers their commands and pushes updates.
#pragma once

#include "DriverModel.h"
#include "drvcmd.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

class DriverSimulator : public QObject
{
    Q_OBJECT
public:
    explicit DriverSimulator(DriverModel& model, QObject* parent = nullptr);
    ~DriverSimulator() override;

    // Listens on the IPv4 and (when available) IPv6 loopback; port 0 picks a free port.
    bool listen(quint16 port, QString& error);
    quint16 port() const;

    void pushUpdate();
    void pushEvent(const QJsonObject& event);
    // Several events in one update frame.
    void pushEvents(const QJsonArray& events);
    void sendToAll(const QJsonObject& message, QJsonDocument::JsonFormat format = QJsonDocument::Indented);
    // Bytes as they are, without a frame.
    void writeToAll(const QByteArray& bytes);
    // The next message to all clients goes out only as the first `bytes` bytes of its frame, and their
    // connections are closed behind them.
    void cutNextMessage(int bytes) { cutAfter = bytes; }
    void disconnectClients();

private slots:
    void onNewConnection();

private:
    void onClientReadyRead(QTcpSocket* client);
    void handleCommand(QTcpSocket* client, const QJsonObject& command);
    void send(QTcpSocket* client, const QJsonObject& message,
              QJsonDocument::JsonFormat format = QJsonDocument::Indented);

    DriverModel& model;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QHash<QTcpSocket*, drvcmd::FrameReader> readers;
    int cutAfter = -1; // no cut
};
