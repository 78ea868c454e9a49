// The error of a failed driver command or cloud call: a user text, and whether the request itself failed.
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
