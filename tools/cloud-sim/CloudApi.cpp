/*
 * Answers each request of the simulated cloud API. When the fault applies, faultReply builds the
 * reply from the command-line options, and answer then adds the no-reply, delay and interim
 * settings; otherwise endpointReply checks path, method, credentials and the JSON body before
 * handing off to registration or ticket issue. Every JSON reply is built by envelope, and every
 * error by failure. The ticket counter lives on the CloudApi, so it keeps counting from one
 * request to the next.
 */
#include "CloudApi.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QByteArray registerPath = "/api/v2/driver/register";
const QByteArray mobileTicketPath = "/api/v2/driver/mobile_ticket";

bool isRedirectStatus(int status)
{
    return status >= 300 && status <= 399;
}

} // namespace

CloudApi::CloudApi(const SimOptions& options, const QString& baseUrl) : m_options(options), m_baseUrl(baseUrl)
{}

SimReply CloudApi::answer(const SimRequest& request)
{
    // An empty fault path makes every request take the fault route. The delay, no-reply and
    // interim options then hold for all requests, even when no body or status is overridden.
    if (!faultApplies(request))
        return endpointReply(request);
    SimReply reply = faultReply(request);
    reply.never = m_options.noReply;
    reply.delayMs = m_options.delayMs;
    reply.interim = m_options.interim;
    return reply;
}

SimReply CloudApi::badRequest(int status, const QString& text)
{
    return failure(status, text);
}

bool CloudApi::faultApplies(const SimRequest& request) const
{
    return m_options.faultPath.isEmpty() || request.path() == m_options.faultPath.toUtf8();
}

SimReply CloudApi::faultReply(const SimRequest& request)
{
    SimReply reply;
    if (m_options.hasRedirect) {
        // A status outside 300–399, including the unset 0, falls back to 302. For example, status
        // 200 given with a redirect is sent as 302 with a Location header.
        reply.status = isRedirectStatus(m_options.status) ? m_options.status : 302;
        reply.headers.append(qMakePair(QByteArray("Location"), m_options.redirect.toUtf8()));
        return reply;
    }
    // Precedence: a redirect, then a raw body, then a made-up envelope, then the endpoint's own
    // reply. Only the last three can have their status replaced below.
    if (m_options.hasBody) {
        reply.body = m_options.body;
    } else if (m_options.hasErrorMessage || m_options.hasEnvelopeStatus) {
        QJsonObject object;
        // Given only an error message, the envelope's status reads "error".
        object["status"] = m_options.hasEnvelopeStatus ? m_options.envelopeStatus : QStringLiteral("error");
        if (m_options.hasErrorMessage)
            object["errorMessage"] = m_options.errorMessage;
        reply = envelope(200, object);
    } else {
        reply = endpointReply(request);
    }
    // A status of 0 means none was chosen, so the reply keeps the status it already has.
    if (m_options.status != 0)
        reply.status = m_options.status;
    return reply;
}

SimReply CloudApi::endpointReply(const SimRequest& request)
{
    const QByteArray path = request.path();
    // Checks run in this order: unknown path 404, wrong method 405, then credentials 401 (ticket
    // path only), and then the body 400.
    if (path != registerPath && path != mobileTicketPath)
        return failure(404, "Unknown path: " + QString::fromUtf8(path));
    if (request.method != "POST")
        return failure(405, "Only POST is accepted here");
    if (path == mobileTicketPath && !authorized(request))
        return failure(401, "Invalid login or password");

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // A body that fails to parse gives a document that is not an object, so it gets this same 400.
    if (!document.isObject())
        return failure(400, "The request body is not a JSON object");
    const QJsonObject body = document.object();
    if (body.value("protoVersion") != QJsonValue(1))
        return failure(400, "Unsupported protoVersion");
    return path == registerPath ? registerDriver(body) : mobileTicket(body);
}

SimReply CloudApi::registerDriver(const QJsonObject& body)
{
    if (!body.value("fingerprint").isObject())
        return failure(400, "No fingerprint in the request");
    QJsonObject account;
    account["name"] = m_options.login;
    account["password"] = m_options.password;
    QJsonObject object;
    object["status"] = "ok";
    object["account"] = account;
    QString transportAddress = m_options.transportAddress;
    if (transportAddress.isEmpty()) {
        transportAddress = m_baseUrl;
        transportAddress.replace(0, transportAddress.indexOf(':'), "wss");
        transportAddress += "/transport";
    }
    object["transportAddress"] = transportAddress;
    return envelope(200, object);
}

SimReply CloudApi::mobileTicket(const QJsonObject& body)
{
    if (!body.value("once").isBool())
        return failure(400, "\"once\" must be a boolean");
    // Each accepted ticket request gets a distinct URL, /ticket/1, /ticket/2 and so on, unless a
    // fixed ticket URL is configured.
    ++m_ticketCount;
    QJsonObject ticket;
    ticket["ticketURL"] = m_options.ticketUrl.isEmpty()
                              ? m_baseUrl + "/ticket/" + QString::number(m_ticketCount)
                              : m_options.ticketUrl;
    // The boolean from the request is echoed back unchanged.
    ticket["once"] = body.value("once");
    QJsonObject object;
    object["status"] = "ok";
    object["ticket"] = ticket;
    return envelope(200, object);
}

bool CloudApi::authorized(const SimRequest& request) const
{
    // For login "u" and password "p" this is "Basic dTpw". The header must match byte for byte.
    const QByteArray expected = "Basic " + (m_options.login + ':' + m_options.password).toUtf8().toBase64();
    return request.header("Authorization") == expected;
}

SimReply CloudApi::envelope(int status, const QJsonObject& object)
{
    SimReply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

// Error replies use the same envelope as success, with status "error" and the message.
SimReply CloudApi::failure(int status, const QString& errorMessage)
{
    QJsonObject object;
    object["status"] = "error";
    object["errorMessage"] = errorMessage;
    return envelope(status, object);
}
