// The error of a failed driver command or cloud call: a text for the user, and whether the request itself
// failed (link down, HTTP failure) as against an error that the peer reported.
#pragma once

#include <QMetaType>
#include <QString>

class ApiError
{
public:
    ApiError() = default;
    explicit ApiError(bool requestError);
    explicit ApiError(const QString& message);

    QString message;
    bool requestError = false;
};

Q_DECLARE_METATYPE(ApiError)
