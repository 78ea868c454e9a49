/*
 * Lets a test wait for a cloud request's answer: watchRequest records each apiData or apiError
 * signal in a CloudOutcome, and waitForOutcome spins the event loop until the first one arrives.
 * The lambdas hold a reference to the outcome, so the outcome has to outlive the request.
 */
#include "CloudRequestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

void watchRequest(HttpApiRequest& request, CloudOutcome& outcome)
{
    QObject::connect(&request, &HttpApiRequest::apiData, &request, [&outcome](QJsonObject data) {
        ++outcome.signalCount;
        outcome.isData = true;
        outcome.data = data;
    });
    QObject::connect(&request, &HttpApiRequest::apiError, &request, [&outcome](ApiError error) {
        ++outcome.signalCount;
        outcome.error = error;
    });
}

bool waitForOutcome(const CloudOutcome& outcome, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (outcome.signalCount == 0 && !deadline.hasExpired())
        spinEventLoop(10);
    if (outcome.signalCount == 0)
        return false;
    // Spins 50 ms more after the first signal, so a late second signal still raises signalCount
    // and deferred deletes run.
    spinEventLoop(50);
    return true;
}

// Events are processed outside any nested event loop, so that deleteLater() takes effect as it does under the
// program's own loop.
void spinEventLoop(int ms)
{
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    } while (!deadline.hasExpired());
}

QByteArray registerBody()
{
    QJsonObject body;
    HttpApiRequest::initRequestData(body);
    body["fingerprint"] = QJsonObject();
    return QJsonDocument(body).toJson();
}
