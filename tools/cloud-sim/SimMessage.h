// One HTTP request as cloud-sim received it and the reply it sends back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

using SimHeaders = QList<QPair<QByteArray, QByteArray>>;

struct SimRequest
{
    QByteArray method;
    QByteArray target; // as received: path, query and all
    SimHeaders headers;
    QByteArray body;

    // Value of the first header of that name (case-insensitive); empty when there is none.
    QByteArray header(const QByteArray& name) const;
    // The target without its query or fragment.
    QByteArray path() const;
};

struct SimReply
{
    int status = 200;
    SimHeaders headers;
    QByteArray body;
    bool never = false; // read the request, never answer
    int delayMs = 0;
    QList<int> interim; // 1xx statuses sent before the reply, as soon as the request is read
};
