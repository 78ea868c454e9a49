#include "CommandRequest.h"

#include <QUuid>

CommandRequest::CommandRequest(const QString& cmd)
    : id(QUuid::createUuid().toString()), data{{QStringLiteral("cmd"), cmd}}
{
    data[QStringLiteral("id")] = id;
}

void CommandRequest::processReply(QJsonObject& reply)
{
    emit commandData(reply);
}

void CommandRequest::processError(const ApiError& err)
{
    emit commandError(err);
}
