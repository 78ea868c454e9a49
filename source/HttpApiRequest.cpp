#include "HttpApiRequest.h"

#include "HttpReply.h"
#include "UntrustedJson.h"

#include <QJsonDocument>

HttpApiRequest::ApiErrorDataFormat::ApiErrorDataFormat()
    : ApiError(HttpApiRequest::tr("Неверный формат данных"))
{}

void HttpApiRequest::initRequestData(QJsonObject& body)
{
    body["protoVersion"] = 1;
}

bool HttpApiRequest::parseResponseData(const QByteArray& bytes, QJsonObject& object, QString& errorMessage)
{
    const QJsonDocument document = parseUntrustedJson(bytes, JsonGrammar::AsQtReads);
    if (document.isNull())
        return false;
    object = document.object();
    if (object.isEmpty())
        return false;
    if (object.value("status").toString() == QLatin1String("ok"))
        return true;
    const QString message = object.value("errorMessage").toString();
    if (!message.isEmpty())
        errorMessage = message;
    return false;
}

bool HttpApiRequest::processReply(HttpReply* reply, QJsonObject& object)
{
    QString message;
    if (parseResponseData(reply->data, object, message))
        return true;
    if (message.isEmpty())
        emit apiError(ApiErrorDataFormat());
    else
        emit apiError(ApiError(message));
    return false;
}

void HttpApiRequest::processReply(HttpReply* reply)
{
    QJsonObject object;
    if (processReply(reply, object))
        emit apiData(object);
}

void HttpApiRequest::processError(const HttpRequest::Error& err)
{
    if (!err.data.isEmpty()) {
        QJsonObject object;
        QString message;
        if (!parseResponseData(err.data, object, message) && !message.isEmpty()) {
            emit apiError(ApiError(message));
            return;
        }
    }
    emit apiError(ApiError(err));
}
