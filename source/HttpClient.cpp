#include "HttpClient.h"

#include "ApiError.h"
#include "Base64.h"
#include "HttpReply.h"
#include "httpclient/HttpClient.h"

#include <QDebug>

#include <algorithm>
#include <limits>

HttpClientBase::HttpClientBase()
{
    qRegisterMetaType<HttpRequest::Error>("HttpRequest::Error");
    qRegisterMetaType<ApiError>("ApiError");
}

void HttpClientBase::post(const DriverSettings::ClientProxySettings& proxy,
                          std::shared_ptr<HttpRequest> request, const QString& path, const QByteArray& body)
{
    qDebug() << "HttpClient::post";
    exec(proxy, std::move(request), path, &body);
}

void HttpClientBase::get(const DriverSettings::ClientProxySettings& proxy,
                         std::shared_ptr<HttpRequest> request, const QString& path)
{
    qDebug() << "HttpClient::get";
    exec(proxy, std::move(request), path, nullptr);
}

void HttpClientBase::exec(const DriverSettings::ClientProxySettings& proxy,
                          std::shared_ptr<HttpRequest> request, const QString& path, const QByteArray* body)
{
    ExecData data;
    if (!request->login().isEmpty() || !request->password().isEmpty()) {
        const QByteArray credentials = (request->login() + ':' + request->password()).toUtf8();
        data.authorization =
            "Basic " + Base64Encode(reinterpret_cast<const unsigned char*>(credentials.constData()),
                                    static_cast<unsigned long>(credentials.size()));
    }
    if (body) {
        data.hasBody = true;
        data.contentType = "application/json";
    }
    exec(proxy, std::move(request), path, data, body);
}

HttpClientInt::HttpClientInt(int timeoutSeconds) : m_timeoutSeconds(timeoutSeconds)
{
    qRegisterMetaType<std::shared_ptr<HttpRequest>>("std::shared_ptr<HttpRequest>");
    qRegisterMetaType<std::shared_ptr<HttpClientRespoinseInt>>("std::shared_ptr<HttpClientRespoinseInt>");
}

void HttpClientInt::cancel(std::shared_ptr<HttpRequest> request)
{
    const auto found = std::find(m_requests.begin(), m_requests.end(), request);
    if (found != m_requests.end())
        m_requests.erase(found);
}

void HttpClientInt::exec(const DriverSettings::ClientProxySettings&, std::shared_ptr<HttpRequest> request,
                         const QString& path, HttpClientBase::ExecData& data, const QByteArray* body)
{
    auto* thread = new HttpClientRequestInt(request, path, data, body, m_timeoutSeconds);
    connect(thread, &HttpClientRequestInt::requestFinished, this, &HttpClientInt::requestFinishedInt,
            Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    m_requests.push_back(std::move(request));
}

void HttpClientInt::requestFinishedInt(std::shared_ptr<HttpRequest> req,
                                       std::shared_ptr<HttpClientRespoinseInt> resp)
{
    qDebug() << "HttpClient::requestFinished";
    if (std::find(m_requests.begin(), m_requests.end(), req) == m_requests.end())
        return; // cancelled

    if (!resp->ok) {
        req->processError(HttpRequest::Error(resp->error));
    } else {
        // The handlers see the body bytes of the result record without a copy; resp outlives the calls. An
        // exchange that succeeded holds at most MaxReplyBodyBytes, so the size fits QByteArray's int.
        static_assert(MaxReplyBodyBytes <= std::numeric_limits<int>::max());
        const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(resp->body.data()),
                                                        static_cast<int>(resp->body.size()));
        const int status = resp->parser.GetStatusCode();
        if (status < 200 || status > 299) {
            HttpRequest::Error error(status, QString());
            error.data = body;
            req->processError(error);
        } else {
            auto* reply = new HttpReply;
            reply->status = status;
            reply->data = body;
            req->processReply(reply);
            reply->deleteLater();
        }
    }
    // A handler may have cancelled the request meanwhile; it leaves the list once either way.
    const auto found = std::find(m_requests.begin(), m_requests.end(), req);
    if (found != m_requests.end())
        m_requests.erase(found);
}

HttpClientRequestInt::HttpClientRequestInt(std::shared_ptr<HttpRequest> request, const QString& path,
                                           HttpClientBase::ExecData& data, const QByteArray* body,
                                           int timeoutSeconds)
    : m_client(http::CreateClient()), m_request(std::move(request)), m_path(path), m_data(data),
      m_timeoutSeconds(timeoutSeconds)
{
    if (body && !body->isEmpty())
        m_body.assign(body->constBegin(), body->constEnd());
}

void HttpClientRequestInt::run()
{
    http::Request request(m_data.hasBody ? http::Request::POST : http::Request::GET, nullptr);
    request.followRedirects = true;
    request.timeout = m_timeoutSeconds;
    request.maxBodySize = HttpClientInt::MaxReplyBodyBytes;
    if (!m_body.empty()) {
        if (!m_data.contentType.empty())
            request.headers.emplace_back("Content-Type", m_data.contentType);
        request.SetPostData(m_body.data(), static_cast<unsigned int>(m_body.size()));
    }
    if (!m_data.authorization.empty())
        request.headers.emplace_back("Authorization", m_data.authorization);

    QByteArray url = m_request->address().toUtf8();
    if (!m_path.isEmpty())
        url += m_path.toUtf8();

    auto result = std::make_shared<HttpClientRespoinseInt>();
    result->ok = m_client->Query(url.constData(), request, result->parser);
    const char* errorText = m_client->GetErrorString();
    if (!result->ok && errorText)
        result->error = QString::fromUtf8(errorText);
    emit requestFinished(m_request, result);
}
