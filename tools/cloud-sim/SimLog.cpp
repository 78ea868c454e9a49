/*
 * Turns cloud-sim events into single lines of compact JSON on standard output, one object per
 * event, each written and flushed at once.
 */
#include "SimLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void writeLine(const QJsonObject& object)
{
    // Compact JSON escapes line breaks inside strings, so a body that holds newlines still stays
    // on its one line.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void SimLog::listening(const QHostAddress& address, quint16 port, const QString& scheme, const QString& url)
{
    QJsonObject object;
    object["event"] = "listening";
    object["address"] = address.toString();
    object["port"] = port;
    object["scheme"] = scheme;
    object["url"] = url;
    writeLine(object);
}

void SimLog::request(const SimRequest& request)
{
    QJsonArray headers;
    // An array of pairs keeps the header order and repeated names, which a JSON object would
    // merge.
    for (const auto& field : request.headers)
        headers.append(QJsonArray{QString::fromUtf8(field.first), QString::fromUtf8(field.second)});
    QJsonObject object;
    object["event"] = "request";
    object["method"] = QString::fromUtf8(request.method);
    object["path"] = QString::fromUtf8(request.target);
    object["headers"] = headers;
    object["body"] = QString::fromUtf8(request.body);
    writeLine(object);
}
