// One command to the driver: its JSON body with a fresh "id", and the signals that carry its outcome.
#pragma once

#include "ApiError.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class CommandRequest : public QObject
{
    Q_OBJECT
public:
    explicit CommandRequest(const QString& cmd);

    void processReply(QJsonObject& reply);
    void processError(const ApiError& err);

    const QString id;
    // The command as sent; operations add their parameters as top-level members.
    QJsonObject data;

signals:
    void commandData(QJsonObject data);
    void commandError(ApiError err);
};
