// The cloud request of the operations: reads the cloud's reply envelope into JSON data or an ApiError.
#pragma once

#include "ApiError.h"
#include "HttpRequest.h"

#include <QJsonObject>

class HttpApiRequest : public HttpRequest
{
    Q_OBJECT
public:
    // The error of every cloud reply that cannot be understood.
    class ApiErrorDataFormat : public ApiError
    {
    public:
        ApiErrorDataFormat();
    };

    // Puts "protoVersion" 1 into a request body.
    static void initRequestData(QJsonObject& body);

    // True for an envelope whose "status" is "ok"; otherwise false, with its "errorMessage" in errorMessage
    // when it has a non-empty one.
    bool parseResponseData(const QByteArray& bytes, QJsonObject& object, QString& errorMessage);
    // True with the reply object when the envelope says "ok"; otherwise apiError has been emitted.
    bool processReply(HttpReply* reply, QJsonObject& object);

    void processReply(HttpReply* reply) override;
    void processError(const HttpRequest::Error& err) override;

signals:
    void apiData(QJsonObject data);
    void apiError(ApiError err);
};
