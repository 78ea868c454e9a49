// Qt side of the cloud client: runs each cloud request on a worker thread, reports on the main thread.
#pragma once

#include "DriverSettings.h"
#include "HttpParser.h"
#include "HttpRequest.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace http {
class Client;
}

// The interface through which the operations post and cancel cloud requests.
class HttpClientBase : public QObject
{
    Q_OBJECT
public:
    // What the worker needs besides the request: method, authorization and content type.
    struct ExecData
    {
        bool hasBody = false;
        std::string authorization;
        std::string contentType;
    };

    HttpClientBase();

    void post(const DriverSettings::ClientProxySettings& proxy, std::shared_ptr<HttpRequest> request,
              const QString& path, const QByteArray& body);
    void get(const DriverSettings::ClientProxySettings& proxy, std::shared_ptr<HttpRequest> request,
             const QString& path);

    // Forgets a posted request: its outcome, when it comes, is dropped. Nothing is sent to the server.
    virtual void cancel(std::shared_ptr<HttpRequest> request) = 0;
    // The proxy settings are accepted but not used: every request goes directly to the server.
    virtual void exec(const DriverSettings::ClientProxySettings& proxy, std::shared_ptr<HttpRequest> request,
                      const QString& path, HttpClientBase::ExecData& data, const QByteArray* body) = 0;

protected:
    // body null: GET; otherwise POST with that body (also when it is empty).
    void exec(const DriverSettings::ClientProxySettings& proxy, std::shared_ptr<HttpRequest> request,
              const QString& path, const QByteArray* body);
};

// The outcome of one exchange, passed from the worker thread to the main thread.
struct HttpClientRespoinseInt
{
    HttpClientRespoinseInt() : parser(body) {}
    HttpClientRespoinseInt(const HttpClientRespoinseInt&) = delete;
    HttpClientRespoinseInt& operator=(const HttpClientRespoinseInt&) = delete;

    bool ok = false;
    std::vector<unsigned char> body; // of the last response of a redirect chain
    HttpParserResponceVector parser; // fills body
    QString error;                   // the HTTP client's text when ok is false; may be empty
};

Q_DECLARE_METATYPE(std::shared_ptr<HttpRequest>)
Q_DECLARE_METATYPE(std::shared_ptr<HttpClientRespoinseInt>)

// The client the control panel uses: one worker thread and one HTTP client per request.
class HttpClientInt : public HttpClientBase
{
    Q_OBJECT
public:
    // Each step of a cloud exchange (connecting, sending the request, receiving the whole reply) must end
    // within this time, or the request ends as a failed exchange.
    static constexpr int DefaultTimeoutSeconds = 30;
    // The cloud's replies are a few KiB; a larger body ends the request as a failed exchange.
    static constexpr int MaxReplyBodyBytes = 16 * 1024 * 1024;

    // The product always waits DefaultTimeoutSeconds; tests pass a shorter time.
    explicit HttpClientInt(int timeoutSeconds = DefaultTimeoutSeconds);

    void cancel(std::shared_ptr<HttpRequest> request) override;
    void exec(const DriverSettings::ClientProxySettings& proxy, std::shared_ptr<HttpRequest> request,
              const QString& path, HttpClientBase::ExecData& data, const QByteArray* body) override;

private slots:
    void requestFinishedInt(std::shared_ptr<HttpRequest> req, std::shared_ptr<HttpClientRespoinseInt> resp);

private:
    const int m_timeoutSeconds;
    std::list<std::shared_ptr<HttpRequest>> m_requests; // posted, neither finished nor cancelled
};

// The worker thread of one cloud request; it deletes itself on the main thread once it has ended.
class HttpClientRequestInt : public QThread
{
    Q_OBJECT
public:
    HttpClientRequestInt(std::shared_ptr<HttpRequest> request, const QString& path,
                         HttpClientBase::ExecData& data, const QByteArray* body, int timeoutSeconds);

signals:
    void requestFinished(std::shared_ptr<HttpRequest> req, std::shared_ptr<HttpClientRespoinseInt> resp);

protected:
    void run() override;

private:
    std::shared_ptr<http::Client> m_client;
    std::shared_ptr<HttpRequest> m_request;
    QString m_path;
    HttpClientBase::ExecData m_data;
    std::vector<char> m_body;
    int m_timeoutSeconds;
};
