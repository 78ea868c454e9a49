#include "HttpRequest.h"

#include "HttpReply.h"

namespace {

// The reply's bytes may belong to the HTTP client's result record: copy them before they leave the call.
QByteArray ownedCopy(const QByteArray& bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

} // namespace

HttpRequest::Error::Error(const QString& message) : message(message) {}

HttpRequest::Error::Error(int code, const QString& message) : code(code), message(message) {}

void HttpRequest::processReply(HttpReply* reply)
{
    emit data(ownedCopy(reply->data));
}

void HttpRequest::processError(const HttpRequest::Error& err)
{
    Error copy(err);
    copy.data = ownedCopy(err.data);
    emit error(copy);
}
