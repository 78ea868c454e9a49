/*
 * Runs the loopback TCP service. Each accepted client gets a drvcmd::FrameReader in readers,
 * receives the current model update at once, and has its incoming frames decoded into commands.
 * handleCommand logs each command on standard output, answers it by the model's reply rule and,
 * after an "ok", lets the model apply it and pushes the resulting update to everyone. The readers
 * hash is the list of live clients that every broadcast walks, and a client leaves it on
 * disconnect. cutNextMessage arms a one-shot truncation that the next sendToAll consumes.
 */
#include "DriverSimulator.h"

#include "drvcmd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>

DriverSimulator::DriverSimulator(DriverModel& model, QObject* parent) : QObject(parent), model(model) {}

DriverSimulator::~DriverSimulator() = default;

bool DriverSimulator::listen(quint16 port, QString& error)
{
    // The IPv4 listener decides success and, with port 0, the port; the IPv6 one reuses that port,
    // and its failure is ignored.
    auto ipv4 = std::make_unique<QTcpServer>();
    if (!ipv4->listen(QHostAddress::LocalHost, port)) {
        error = ipv4->errorString();
        return false;
    }
    servers.push_back(std::move(ipv4));
    // "localhost" may resolve to ::1 first; without an IPv6 listener the client falls back to IPv4.
    auto ipv6 = std::make_unique<QTcpServer>();
    if (ipv6->listen(QHostAddress::LocalHostIPv6, servers.front()->serverPort()))
        servers.push_back(std::move(ipv6));
    for (const auto& server : servers)
        connect(server.get(), &QTcpServer::newConnection, this, &DriverSimulator::onNewConnection);
    return true;
}

quint16 DriverSimulator::port() const
{
    return servers.empty() ? 0 : servers.front()->serverPort();
}

void DriverSimulator::onNewConnection()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* client = server->nextPendingConnection()) {
        // With the simulator as parent, sockets still open are deleted along with it.
        client->setParent(this);
        readers.insert(client, {});
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientReadyRead(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            readers.remove(client);
            client->deleteLater();
        });
        send(client, model.update());
    }
}

void DriverSimulator::onClientReadyRead(QTcpSocket* client)
{
    // A client already removed by its disconnected handler is ignored.
    auto reader = readers.find(client);
    if (reader == readers.end())
        return;
    reader->append(client->readAll());
    QJsonObject command;
    // Loops until the reader needs more bytes, so several frames arriving in one read are all
    // handled; a body that is not a JSON object costs only that frame, while a bad header or lost
    // stream ends the connection.
    for (;;) {
        switch (reader->next(command)) {
        case drvcmd::ReadResult::Frame:
            handleCommand(client, command);
            break;
        case drvcmd::ReadResult::DroppedBody:
            std::fprintf(stderr, "driver-sim: dropped a frame whose body is not a JSON object\n");
            break;
        case drvcmd::ReadResult::DroppedHeader:
        case drvcmd::ReadResult::StreamLost:
            std::fprintf(stderr, "driver-sim: bad frame header, closing the connection\n");
            client->abort();
            return;
        case drvcmd::ReadResult::NeedMore:
            return;
        }
    }
}

void DriverSimulator::handleCommand(QTcpSocket* client, const QJsonObject& command)
{
    // Printed before any check, so commands without an id or under a NoReply rule still appear;
    // the flush makes each line visible at once to a process reading the output.
    std::printf("%s\n", QJsonDocument(command).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);

    const QString cmd = command.value("cmd").toString();
    const QString id = command.value("id").toString();
    // The reply echoes the id, so a command without one gets no reply.
    if (id.isEmpty()) {
        std::fprintf(stderr, "driver-sim: command without \"id\" left unanswered\n");
        return;
    }
    // A command with no rule gets a default ReplyRule, whose kind is Ok.
    const ReplyRule rule = model.replyRule(cmd);
    if (rule.kind == ReplyRule::NoReply)
        return;
    // An empty cmd is answered under the name "reply".
    QJsonObject reply{{"cmd", cmd.isEmpty() ? QStringLiteral("reply") : cmd}, {"id", id}};
    if (rule.kind == ReplyRule::Error) {
        reply["status"] = "error";
        reply["errorMessage"] = rule.errorMessage;
        send(client, reply);
        return;
    }
    reply["status"] = "ok";
    send(client, reply);
    // The reply is written before any update, so the client sees its answer first; an error reply
    // never changes the model.
    if (model.applyCommand(command))
        pushUpdate();
}

void DriverSimulator::pushUpdate()
{
    sendToAll(model.update());
}

void DriverSimulator::pushEvent(const QJsonObject& event)
{
    pushEvents(QJsonArray{event});
}

void DriverSimulator::pushEvents(const QJsonArray& events)
{
    // Compact, so that many events fit in one frame.
    sendToAll(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", events}}}},
              QJsonDocument::Compact);
}

void DriverSimulator::sendToAll(const QJsonObject& message, QJsonDocument::JsonFormat format)
{
    const QList<QTcpSocket*> clients = readers.keys();
    // A negative cutAfter means no cut, and every client gets the whole frame.
    if (cutAfter < 0) {
        for (QTcpSocket* client : clients)
            send(client, message, format);
        return;
    }
    const QByteArray body = QJsonDocument(message).toJson(format);
    // The frame is built once and shared; each client gets at most cutAfter bytes of it, e.g. with
    // 10 the cut falls inside the 16-byte header, and then the connection is closed.
    const drvcmd::SendBuf frame(0, body.constData(), body.size());
    for (QTcpSocket* client : clients) {
        client->write(frame.buf(), std::min(cutAfter, frame.bufSize()));
        client->disconnectFromHost();
    }
    // The cut applies to one message only.
    cutAfter = -1;
}

void DriverSimulator::writeToAll(const QByteArray& bytes)
{
    // No framing here: the bytes go out as given, so callers can send malformed or prebuilt
    // frames.
    for (auto it = readers.cbegin(); it != readers.cend(); ++it)
        it.key()->write(bytes);
}

void DriverSimulator::disconnectClients()
{
    const QList<QTcpSocket*> clients = readers.keys();
    for (QTcpSocket* client : clients)
        client->disconnectFromHost();
}

void DriverSimulator::send(QTcpSocket* client, const QJsonObject& message, QJsonDocument::JsonFormat format)
{
    // Each message is serialized and wrapped in a single frame, written with one call.
    const QByteArray body = QJsonDocument(message).toJson(format);
    const drvcmd::SendBuf frame(0, body.constData(), body.size());
    client->write(frame.buf(), frame.bufSize());
}
