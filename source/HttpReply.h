// A cloud reply with a status from 200 to 299, lent to HttpRequest::processReply for that call.
#pragma once

#include <QByteArray>
#include <QObject>

class HttpReply : public QObject
{
    Q_OBJECT
public:
    HttpReply() = default;

    int status = 0;
    QByteArray data;
};
