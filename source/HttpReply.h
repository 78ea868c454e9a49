// A cloud reply with a status from 200 to 299, handed to HttpRequest::processReply for the length of that
// call.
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
