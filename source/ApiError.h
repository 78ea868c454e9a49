// The error of a failed driver command or cloud call: a text for the user, and whether the request itself
// failed (link down, HTTP failure) as against an error that the peer reported.
#pragma once

#include "HttpRequest.h"

#include <QMetaType>
#include <QString>

class ApiError
{
public:
    ApiError() = default;
    explicit ApiError(bool requestError);
    explicit ApiError(const QString& message);
    // A failed cloud exchange: its message, else its HTTP status, else an unknown error.
    explicit ApiError(const HttpRequest::Error& e);

    QString message;
    bool requestError = false;
};

Q_DECLARE_METATYPE(ApiError)
