// The cloud REST endpoints as cloud-sim answers them, with the faults chosen on its command line.
#pragma once

#include "SimMessage.h"
#include "SimOptions.h"

#include <QJsonObject>

class CloudApi
{
public:
    // baseUrl: scheme, address and port the service is reached at, without a trailing '/'.
    CloudApi(const SimOptions& options, const QString& baseUrl);

    SimReply answer(const SimRequest& request);

    // The reply to a request that could not be read at all.
    static SimReply badRequest(int status, const QString& text);

private:
    bool faultApplies(const SimRequest& request) const;
    SimReply faultReply(const SimRequest& request);
    SimReply endpointReply(const SimRequest& request);
    SimReply registerDriver(const QJsonObject& body);
    SimReply mobileTicket(const QJsonObject& body);
    bool authorized(const SimRequest& request) const;

    static SimReply envelope(int status, const QJsonObject& object);
    static SimReply failure(int status, const QString& errorMessage);

    const SimOptions& m_options;
    QString m_baseUrl;
    int m_ticketCount = 0;
};
