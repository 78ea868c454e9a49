// Posts cloud requests through HttpClientInt in tests and waits for their one outcome.
#pragma once

#include "ApiError.h"
#include "HttpApiRequest.h"
#include "HttpClient.h"

#include <QJsonObject>

struct CloudOutcome
{
    int signalCount = 0; // apiData and apiError together
    bool isData = false;
    QJsonObject data;
    ApiError error;
};

// Connects the request's signalCount to outcome; the connection ends with the request.
void watchRequest(HttpApiRequest& request, CloudOutcome& outcome);

// Runs the event loop until the outcome has a signal (false on time-out), then a little longer so
// that a second, wrong signal would be seen.
bool waitForOutcome(const CloudOutcome& outcome, int timeoutMs = 10000);

// Runs the event loop for about that long.
void spinEventLoop(int ms);

// The body of the register call: "protoVersion" 1 and an empty fingerprint.
QByteArray registerBody();
