// Blocking HTTP/1.1 client over TCP or TLS 1.2 that runs one cloud request on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <openssl/types.h>

class HttpParserResponce;

namespace http {

class Request
{
public:
    enum Method : int
    {
        GET = 0,
        POST = 1,
        DELETE = 2,
        PUT = 3
    };

    Request(Method method, const char* path);
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;

    void SetPostData(const char* data, unsigned int len);
    const char* GetPostData(unsigned int& len) const;

    Method method;
    std::string path;
    bool keepAlive = true;
    int timeout = 0;
    // 0 or less: no bound; above 0: a response whose body is larger fails the exchange.
    int maxBodySize = 0;
    bool followRedirects = false;
    std::list<std::pair<std::string, std::string>> headers;
    const char* postData = nullptr;
    unsigned int postDataLen = 0;
};

class Client
{
public:
    virtual bool Connect(const char* url, int timeout) = 0;
    virtual void Close() = 0;
    virtual bool Query(const Request& request, HttpParserResponce& response) = 0;
    virtual bool Query(const char* url, const Request& request, HttpParserResponce& response) = 0;
    virtual const char* GetErrorString() = 0;
    virtual ~Client() = default;
};

std::shared_ptr<Client> CreateClient();

// The time by which an exchange must end: connecting, sending and reading, over every redirect of a query.
class Deadline
{
public:
    // A time-out of 0 or less sets none.
    explicit Deadline(int timeoutSeconds = 0);

    bool IsSet() const { return isSet; }
    bool Expired() const;
    // Milliseconds left, for poll(): -1 when none is set, 0 once expired.
    int RemainingMs() const;

private:
    bool isSet = false;
    std::chrono::steady_clock::time_point end;
};

} // namespace http

class HttpClient : public http::Client
{
public:
    // A redirect chain longer than this ends the query with false.
    static constexpr int kMaxRedirects = 20;
    // More interim (1xx) responses before the final one end the exchange with false.
    static constexpr int kMaxInterimResponses = 10;

    HttpClient() = default;
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool Connect(const char* url, int timeout) override;
    void Close() override;
    bool Query(const http::Request& request, HttpParserResponce& response) override;
    bool Query(const char* url, const http::Request& request, HttpParserResponce& response) override;
    const char* GetErrorString() override;

    bool IsOpened() const { return sock != 0; }

    static void Free(HttpClient* client);

private:
    enum class TlsOutcome
    {
        Done,
        Failed,
        TimedOut
    };

    // Connect under the deadline already set.
    bool Open(const char* url);
    int CreateConnectedSocket(const char* host, int port);
    bool StartTls(const std::string& host);
    // Repeats one OpenSSL call on the non-blocking socket until it completes, waiting for the socket
    // between its steps; result holds the call's last result.
    TlsOutcome RunTls(const std::function<int()>& call, int& result);
    // poll() for the events until the deadline: above 0 ready, 0 out of time, below 0 an error (errno).
    int WaitForSocket(short events);

    bool ExecuteQuery(const char* url, const http::Request& request, HttpParserResponce& response);
    bool SendQuery(const char* url, const http::Request& request);
    bool Send(const char* data, unsigned int len);
    bool RecvQuery(const http::Request& request, HttpParserResponce& response);
    bool ReadChunk(char* buffer, unsigned int& len);

    void SetErrorString_network(const char* message, int code);
    void SetErrorString_gethostbyname(int resolverError);
    void SetErrorString_sllOrNetwork(const char* message, int result);

    int sock = 0;
    bool tls = false;
    SSL_CTX* sslCtx = nullptr;
    SSL* ssl = nullptr;
    std::string authority;
    std::string scheme;
    std::string errorString;
    // The deadline of the connect or the query under way.
    http::Deadline deadline;
    // The last read ended because the server closed the connection (not an error or a time-out).
    bool peerClosed = false;
};

// Closes the sockets of failed timed connection attempts on a process-wide background thread.
class AsynchSocketCloser
{
public:
    AsynchSocketCloser() = default;
    ~AsynchSocketCloser();
    AsynchSocketCloser(const AsynchSocketCloser&) = delete;
    AsynchSocketCloser& operator=(const AsynchSocketCloser&) = delete;

    void close(int socket);

private:
    void closeThread();

    std::list<int> sockets;
    std::mutex mutex;
    bool running = false;
    std::shared_ptr<std::thread> thread;
};

void closesocket_asynch(int socket);
