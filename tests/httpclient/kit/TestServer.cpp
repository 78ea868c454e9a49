#include "TestServer.h"

#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

// One accepted connection, plain or TLS, with reads that give up when the server stops.
class TestServer::Connection
{
public:
    Connection(int fd, SSL_CTX* ctx, int stopFd) : fd(fd), stopFd(stopFd)
    {
        // With ctx null the connection stays plain, and every call below falls back to recv and
        // send on fd.
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
        }
    }
    ~Connection()
    {
        if (ssl) {
            SSL_free(ssl);
        }
        // The connection owns fd: it is closed here even when the handshake failed.
        close(fd);
    }

    // A plain connection has no handshake and always succeeds; for TLS, the first bytes are
    // awaited with the stop watched before SSL_accept runs.
    bool Handshake() { return !ssl || (WaitReadable() && SSL_accept(ssl) == 1); }

    std::string ServerName() const
    {
        // Empty for a plain connection or when the client sent no server name.
        const char* name = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
        return name ? name : "";
    }

    // Waits for bytes or for the client to go; false when the server stops first.
    bool WaitReadable()
    {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone
        // could block while a record is ready.
        if (ssl && SSL_pending(ssl) > 0) {
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // This poll has no time-out; the result is false when poll fails or stopFd is readable,
        // even if client bytes arrived at the same moment.
        return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }

    int Read(char* buffer, int len)
    {
        if (!WaitReadable()) {
            return -1;
        }
        // 0 means the peer closed and a negative value an error or a stop; ReadRequest treats both
        // as failure.
        return ssl ? SSL_read(ssl, buffer, len) : static_cast<int>(recv(fd, buffer, len, 0));
    }

    bool Write(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n =
                ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                    : static_cast<int>(send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
            // A partial write just moves on; zero or an error abandons the rest of the reply.
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    void HalfClose() { shutdown(fd, SHUT_WR); }

    // Reads one request: the head and as many body bytes as its Content-Length announces.
    bool ReadRequest(std::string& request, bool headOnly)
    {
        request.clear();
        char buffer[16384];
        size_t headEnd = std::string::npos;
        // Reads until the blank line that ends the head; bytes after it stay in request as the
        // start of the body.
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const int n = Read(buffer, sizeof(buffer));
            if (n <= 0) {
                return false;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        if (headOnly) {
            return true;
        }
        size_t bodyLen = 0;
        const std::string head = request.substr(0, headEnd);
        const size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) {
            // 18 is the length of "\r\nContent-Length: "; a head without that field counts as
            // having no body.
            bodyLen = std::stoul(head.substr(field + 18));
        }
        // For example, headEnd 40 and Content-Length 5 need 49 bytes: the head, the four bytes of
        // CRLFCRLF and the body.
        while (request.size() < headEnd + 4 + bodyLen) {
            const int n = Read(buffer, sizeof(buffer));
            if (n <= 0) {
                return false;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd;
    int stopFd;
    SSL* ssl = nullptr;
};

TestServer::TestServer(Handler handler, const Tls* tls)
    : handler(std::move(handler)), sslCtx(nullptr, [](ssl_ctx_st* ctx) { SSL_CTX_free(ctx); })
{
    if (tls) {
        sslCtx.reset(SSL_CTX_new(TLS_server_method()));
        if (tls->tls13Only) {
            SSL_CTX_set_min_proto_version(sslCtx.get(), TLS1_3_VERSION);
        }
        // A load failure throws before any socket exists, and the deleter frees the context.
        if (SSL_CTX_use_certificate_chain_file(sslCtx.get(), tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(sslCtx.get(), tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the server certificate");
        }
    }
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed sin_port lets the kernel pick a free port, which getsockname reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), len) != 0 || listen(listenFd, 64) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &len);
    port = ntohs(address.sin_port);
    // Made before the thread starts, because Run and every Connection poll it.
    stopFd = eventfd(0, EFD_CLOEXEC);
    thread = std::thread(&TestServer::Run, this);
}

TestServer::~TestServer()
{
    const uint64_t one = 1;
    // Nothing reads the eventfd, so once it holds 1 every later poll on it also sees the stop.
    if (write(stopFd, &one, sizeof(one)) != sizeof(one)) {
        std::abort();
    }
    thread.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    close(listenFd);
    close(stopFd);
}

std::string TestServer::Url(const std::string& path) const
{
    return (sslCtx ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port) + path;
}

std::vector<std::string> TestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

std::string TestServer::ServerName() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return serverName;
}

ServerReply TestServer::Reply(const std::string& raw)
{
    ServerReply reply;
    // The whole response as one chunk, with no pause, closed afterwards.
    reply.chunks.push_back(raw);
    return reply;
}

std::string TestServer::Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void TestServer::Run()
{
    // A TLS write to a client that has gone must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // A poll error or the stop ends the thread; a connection still in the backlog is then
        // never accepted.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) {
            return;
        }
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Serving inline means a second client waits in the backlog until this connection is
            // done.
            Serve(fd);
        }
    }
}

void TestServer::Serve(int fd)
{
    Connection connection(fd, sslCtx.get(), stopFd);
    if (!connection.Handshake()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps only the server name of the latest connection.
        serverName = connection.ServerName();
    }
    while (true) {
        std::string request;
        // Sampled once per request, so DropRequestsAfterHead takes effect from the next request
        // read.
        const bool dropping = dropAfterHead;
        if (!connection.ReadRequest(request, dropping)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
        }
        if (dropping) {
            // FIN first, then a reset for the unread body: the client's next write meets a broken pipe.
            connection.HalfClose();
            // Closing a socket with unread data sends a reset; the pause lets the client get the
            // FIN and send more body first.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        const ServerReply reply = handler(request);
        for (const std::string& chunk : reply.chunks) {
            // The pause comes before every chunk, the first one included.
            if (reply.pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
            }
            if (!connection.Write(chunk)) {
                return;
            }
        }
        if (reply.end == ServerReply::End::Hang) {
            char buffer[256];
            // Drains and discards until the client closes or the server stops.
            while (connection.Read(buffer, sizeof(buffer)) > 0) {
            }
            return;
        }
        // Close ends the connection; only KeepOpen loops to read another request.
        if (reply.end != ServerReply::End::KeepOpen) {
            return;
        }
    }
}
