#include "StallingPeer.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace {

using Clock = std::chrono::steady_clock;

bool SendAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        len -= static_cast<size_t>(sent);
    }
    return true;
}

// Over TLS when ssl is given, else over the plain socket.
bool ReadRequestHead(int fd, SSL* ssl)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = ssl ? SSL_read(ssl, buffer, sizeof(buffer))
                          : static_cast<int>(recv(fd, buffer, sizeof(buffer), 0));
        if (n <= 0) {
            return false;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

StallingPeer::StallingPeer(Mode mode, const TestServer::Tls* tls, int stepMs)
    : mode(mode), stepMs(stepMs), sslCtx(nullptr, [](ssl_ctx_st* ctx) { SSL_CTX_free(ctx); })
{
    if (tls) {
        sslCtx.reset(SSL_CTX_new(TLS_server_method()));
        // Renegotiation exists up to TLS 1.2 only.
        SSL_CTX_set_max_proto_version(sslCtx.get(), TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(sslCtx.get(), tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(sslCtx.get(), tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the server certificate");
        }
    }
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    if (mode == Mode::SlowReader) {
        // A small fixed receive buffer (inherited by the accepted socket) keeps the kernel from taking in
        // the whole request on the peer's behalf.
        const int receiveBuffer = 64 * 1024;
        setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), len) != 0 || listen(listenFd, 4) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &len);
    port = ntohs(address.sin_port);
    thread = std::thread(&StallingPeer::Run, this);
}

StallingPeer::~StallingPeer()
{
    stopping = true;
    thread.join();
    close(listenFd);
}

std::string StallingPeer::Url() const
{
    return (sslCtx ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port) + "/";
}

void StallingPeer::Run()
{
    // A TLS write to a client that has gone must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping) {
        pollfd waitFor{listenFd, POLLIN, 0};
        if (poll(&waitFor, 1, 50) > 0) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Serve(fd);
                close(fd);
            }
            return;
        }
    }
}

bool StallingPeer::Pause()
{
    const auto until = Clock::now() + std::chrono::milliseconds(stepMs);
    while (!stopping && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping;
}

void StallingPeer::Serve(int fd)
{
    // The peer's own waits for the client stay short, so a client that goes quiet cannot hold it.
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const auto givesUp = Clock::now() + std::chrono::seconds(kGivesUpAfterSeconds);
    const auto goOn = [&] { return Pause() && Clock::now() < givesUp; };

    if (mode == Mode::TrickleHandshake) {
        char clientHello[16384];
        if (recv(fd, clientHello, sizeof(clientHello), 0) <= 0) {
            return;
        }
        // A handshake record that announces 16 KiB of which the client sees one byte per step.
        const char recordHead[] = {0x16, 0x03, 0x03, 0x40, 0x00};
        if (!SendAll(fd, recordHead, sizeof(recordHead))) {
            return;
        }
        const char filler = 0;
        while (goOn() && SendAll(fd, &filler, 1)) {
        }
        return;
    }

    std::unique_ptr<SSL, void (*)(SSL*)> ssl(nullptr, SSL_free);
    if (sslCtx) {
        ssl.reset(SSL_new(sslCtx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            return;
        }
    }

    switch (mode) {
    case Mode::TrickleResponseRecord: {
        if (!ReadRequestHead(fd, ssl.get())) {
            return;
        }
        // The response is sealed into one record in memory, then sent one byte per step.
        BIO* sealed = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl.get(), sealed);
        const std::string response = TestServer::Ok(std::string(1000, 'x'));
        SSL_write(ssl.get(), response.data(), static_cast<int>(response.size()));
        char* record = nullptr;
        const long recordLen = BIO_get_mem_data(sealed, &record);
        for (long i = 0; i < recordLen && goOn() && SendAll(fd, record + i, 1); ++i) {
        }
        break;
    }
    case Mode::HelloRequests:
        if (!ReadRequestHead(fd, ssl.get())) {
            return;
        }
        // Each round sends a HelloRequest; the client's ClientHello is never read.
        while (goOn() && SSL_renegotiate(ssl.get()) == 1 && SSL_do_handshake(ssl.get()) == 1) {
        }
        break;
    case Mode::SlowReader: {
        char bite[64 * 1024];
        while (goOn() && recv(fd, bite, sizeof(bite), 0) > 0) {
        }
        break;
    }
    case Mode::EndlessBody: {
        if (!ReadRequestHead(fd, ssl.get())) {
            return;
        }
        // One-byte chunks cost the client far more to take apart than the peer to send, and a large send
        // buffer holds megabytes for the kernel to move on as the client reads: the client's socket is
        // readable nearly all the time (between the receive window's updates it may still run dry).
        const int sendBuffer = 8 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        std::string body;
        for (int i = 0; i < 64 * 1024; ++i) {
            body += "1\r\nx\r\n";
        }
        const auto write = [&](const std::string& bytes) {
            return ssl ? SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0
                       : SendAll(fd, bytes.data(), bytes.size());
        };
        if (!write(head)) {
            return;
        }
        while (!stopping && Clock::now() < givesUp && write(body)) {
        }
        break;
    }
    case Mode::TrickleHandshake:
        break;
    }
}
