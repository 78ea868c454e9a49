#include "CommandClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTcpSocket>

namespace {

// The socket may be released from inside one of its own signals (a receiver of `data` stops the
// client), so it is deleted from the event loop rather than at once.
std::shared_ptr<QTcpSocket> makeSocket()
{
    return std::shared_ptr<QTcpSocket>(new QTcpSocket, [](QTcpSocket* s) { s->deleteLater(); });
}

} // namespace

CommandClient::CommandClient(quint16 port, QObject* parent) : QObject(parent), port(port)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    qRegisterMetaType<CommandClient::State>("CommandClient::State");
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &CommandClient::reconnectSocket);
}

CommandClient::~CommandClient()
{
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

void CommandClient::start()
{
    stop();
    socket = makeSocket();
    socket->setReadBufferSize(ReadChunkSize);
    connect(socket.get(), &QTcpSocket::readyRead, this, &CommandClient::onSckReadyRead);
    connect(socket.get(), &QTcpSocket::connected, this, &CommandClient::onSckConnected);
    connect(socket.get(), &QTcpSocket::disconnected, this, &CommandClient::onSckDisconnected);
    connect(socket.get(), &QTcpSocket::errorOccurred, this, &CommandClient::onSckError, Qt::QueuedConnection);
    setState(StateConnecting);
    connectSocket();
}

void CommandClient::stop()
{
    if (!socket)
        return;
    reconnectTimer.stop();
    socket->disconnect(this);
    socket->disconnectFromHost();
    socket->abort();
    socket->close();
    socket.reset();
    setState(StateStopped);
}

bool CommandClient::send(const QJsonObject& obj)
{
    if (!socket)
        return false;
    const QByteArray body = QJsonDocument(obj).toJson();
    // The driver drops a larger frame unread, and the request would wait for a reply that never comes.
    if (body.size() > static_cast<int>(drvcmd::MaxBodySize)) {
        qDebug().nospace() << "CommandClient::send e body of " << body.size()
                           << " bytes is larger than a frame holds";
        return false;
    }
    const drvcmd::SendBuf frame(0, body.constData(), body.size());
    return socket->write(frame.buf(), frame.bufSize()) >= 1;
}

void CommandClient::connectSocket()
{
    // Nothing of an earlier connection may be read as the start of the new stream.
    reader.clear();
    socket->connectToHost(QStringLiteral("localhost"), port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void CommandClient::reconnectSocket()
{
    if (!socket)
        return;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    connectSocket();
}

void CommandClient::onSckConnected()
{
    setState(StateConnected);
}

void CommandClient::onSckDisconnected() {}

void CommandClient::onSckReadyRead()
{
    // Held locally: a receiver of `data` may stop or restart the client.
    const std::shared_ptr<QTcpSocket> reading = socket;
    if (!reading)
        return;
    QJsonObject object;
    // A chunk at a time: the reader holds at most one frame and one chunk.
    while (reading->bytesAvailable() > 0) {
        reader.append(reading->read(ReadChunkSize));
        for (;;) {
            const drvcmd::ReadResult result = reader.next(object);
            if (result == drvcmd::ReadResult::NeedMore)
                break;
            if (result == drvcmd::ReadResult::StreamLost) {
                giveUpLostStream();
                return;
            }
            if (result == drvcmd::ReadResult::Frame)
                emit data(object);
            if (socket != reading)
                return;
        }
    }
}

// The stream has no delimiter to find the next frame by, so the connection is given up as after an error.
void CommandClient::giveUpLostStream()
{
    qDebug().nospace() << "CommandClient::onSckReadyRead e no valid frame header in " << drvcmd::MaxFrameSize
                       << " bytes, reconnecting";
    socket->abort();
    reconnectTimer.start(ReconnectIntervalMs);
    setState(StateError);
}

void CommandClient::onSckError(QAbstractSocket::SocketError socketError)
{
    // Queued: the socket that raised it may since have been stopped or replaced.
    if (!socket || sender() != socket.get())
        return;
    qDebug().nospace() << "CommandClient::onSckError: " << socketError;
    setState(StateError);
    reconnectTimer.start(ReconnectIntervalMs);
}

void CommandClient::setState(State newState)
{
    if (clientState == newState)
        return;
    clientState = newState;
    emit state(clientState);
}
