/*
 * Builds ApiError values. The form taking an HttpRequest::Error always marks a request failure and
 * takes the first available of its message, its HTTP status or an unknown-error text.
 */
#include "ApiError.h"

#include <QObject>

ApiError::ApiError(bool requestError) : requestError(requestError) {}

ApiError::ApiError(const QString& message) : message(message) {}

ApiError::ApiError(const HttpRequest::Error& e) : requestError(true)
{
    if (!e.message.isEmpty())
        message = e.message;
    else if (e.code != 0)
        message = QObject::tr("HTTP status code: ") + QString::number(e.code);
    else
        message = QObject::tr("Неизвестная ошибка");
}
