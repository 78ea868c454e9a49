// One client connection of cloud-sim: reads a request, logs it and writes the reply, then closes.
#pragma once

#include "SimOptions.h"
#include "SimRequestReader.h"

#include <QObject>

class CloudApi;
class QTcpSocket;

class SimConnection : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the socket; deletes itself when the connection ends.
    SimConnection(QTcpSocket* socket, CloudApi& api, SimOptions::Framing framing);

private slots:
    void onReadyRead();

private:
    void sendInterim(const QList<int>& statuses);
    void send(const SimReply& reply);

    QTcpSocket* m_socket;
    CloudApi& m_api;
    SimOptions::Framing m_framing;
    SimRequestReader m_reader;
};
