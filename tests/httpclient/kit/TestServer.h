// Scriptable loopback HTTP(S) server for the client tests and benchmarks: canned replies and faults.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

struct ServerReply
{
    enum class End
    {
        Close,    // close after the last chunk
        KeepOpen, // read the next request on the same connection
        Hang,     // send nothing more and keep the connection until the client goes
    };

    std::vector<std::string> chunks;
    int pauseMs = 0; // before every chunk
    End end = End::Close;
};

class TestServer
{
public:
    using Handler = std::function<ServerReply(const std::string& request)>;

    struct Tls
    {
        std::string certFile;
        std::string keyFile;
        bool tls13Only = false;
    };

    explicit TestServer(Handler handler, const Tls* tls = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port; }
    // "http://127.0.0.1:port" or "https://localhost:port" followed by path.
    std::string Url(const std::string& path = "/") const;
    std::vector<std::string> Requests() const;
    std::string ServerName() const;
    // Close each connection right after the request head, leaving the body unread.
    void DropRequestsAfterHead() { dropAfterHead = true; }

    static ServerReply Reply(const std::string& raw);
    static std::string Ok(const std::string& body);

private:
    class Connection;

    void Run();
    void Serve(int fd);

    Handler handler;
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> sslCtx;
    int listenFd = -1;
    int stopFd = -1;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    std::string serverName;
    std::atomic<bool> dropAfterHead{false};
    std::thread thread;
};
