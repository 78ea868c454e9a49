/*
 * Serves one HTTP request per TCP connection. Socket bytes feed a SimRequestReader until it has a
 * complete request or refuses one. The CloudApi's reply is then written as raw HTTP/1.1 text with
 * the framing chosen on the command line, after any interim responses, either at once, after a
 * delay, or never. The connection owns its socket and deletes itself when the peer disconnects.
 */
#include "SimConnection.h"

#include "CloudApi.h"
#include "SimLog.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

QByteArray reasonPhrase(int status)
{
    // Any status can be sent; one not listed goes out with the reason phrase "Status".
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Statuses whose replies never carry a body.
bool bodyless(int status)
{
    // Covers every 1xx status as well as 204 and 304.
    return status < 200 || status == 204 || status == 304;
}

} // namespace

SimConnection::SimConnection(QTcpSocket* socket, CloudApi& api, SimOptions::Framing framing)
    : m_socket(socket), m_api(api), m_framing(framing)
{
    // Parenting the socket ties it to the connection's lifetime, so the deleteLater on disconnect
    // frees both.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &SimConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes may be buffered before readyRead was connected. A zero-delay timer reads them once the
    // event loop runs.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &SimConnection::onReadyRead);
}

void SimConnection::onReadyRead()
{
    // Once a request is complete or refused, the reader's state stays past NeedMore.
    if (m_reader.state() != SimRequestReader::State::NeedMore) {
        m_socket->readAll(); // the one request is read; anything after it is dropped
        return;
    }
    switch (m_reader.feed(m_socket->readAll())) {
    case SimRequestReader::State::NeedMore:
        return;
    case SimRequestReader::State::Bad:
        std::fprintf(stderr, "cloud-sim: %s\n", qPrintable(m_reader.errorText()));
        // A request that cannot be read is answered with the reader's own status and text, wrapped
        // in the error envelope.
        send(CloudApi::badRequest(m_reader.errorStatus(), m_reader.errorText()));
        return;
    case SimRequestReader::State::Complete:
        break;
    }
    SimLog::request(m_reader.request());
    const SimReply reply = m_api.answer(m_reader.request());
    sendInterim(reply.interim);
    // With no reply, the connection stays open until the peer gives up and disconnects.
    if (reply.never)
        return;
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, [this, reply] { send(reply); });
    else
        send(reply);
}

void SimConnection::sendInterim(const QList<int>& statuses)
{
    for (const int status : statuses) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        if (status == 103)
            out += "Link: </style.css>; rel=preload; as=style\r\n";
        m_socket->write(out + "\r\n");
    }
    // Interim responses are flushed here, so they leave before any delay on the final reply.
    m_socket->flush();
}

void SimConnection::send(const SimReply& reply)
{
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& field : reply.headers)
        out += field.first + ": " + field.second + "\r\n";
    out += "Connection: close\r\n";
    // A bodyless status drops the body and sends no length or chunking header.
    const QByteArray body = bodyless(reply.status) ? QByteArray() : reply.body;
    if (bodyless(reply.status)) {
        out += "\r\n";
    } else if (m_framing == SimOptions::Framing::Length) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    } else if (m_framing == SimOptions::Framing::Chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // Two chunks when there is enough, so that a reader has to join them.
        const int half = body.size() / 2;
        for (const QByteArray& chunk : {body.left(half), body.mid(half)}) {
            if (!chunk.isEmpty())
                out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        // With neither length nor chunking, the body's end is marked only by the connection
        // closing.
        out += "\r\n" + body;
    }
    m_socket->write(out);
    // Writes still pending go out before the socket actually closes.
    m_socket->disconnectFromHost();
}
