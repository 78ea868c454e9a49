// Loopback peer that keeps one exchange busy without ever finishing it, so a client's time-out must end it.
#pragma once

#include "TestServer.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct ssl_ctx_st;

class StallingPeer
{
public:
    enum class Mode
    {
        TrickleHandshake,      // answers the ClientHello with a 16 KiB record, one byte per step
        TrickleResponseRecord, // quick handshake, then the response's one TLS record, one byte per step
        HelloRequests,         // quick handshake, then asks to renegotiate every step and never answers
        SlowReader,            // quick handshake, then reads the request in small bites, one per step
        EndlessBody,           // quick handshake, then an endless chunked body as fast as it goes, no steps
    };

    // The TLS modes need tls; SlowReader and EndlessBody run over plain TCP when tls is null.
    StallingPeer(Mode mode, const TestServer::Tls* tls, int stepMs);
    ~StallingPeer();
    StallingPeer(const StallingPeer&) = delete;
    StallingPeer& operator=(const StallingPeer&) = delete;

    // "https://localhost:port/" (or "http://127.0.0.1:port/" without TLS).
    std::string Url() const;
    // The peer would have gone on this long before giving up by itself.
    static constexpr int kGivesUpAfterSeconds = 60;

private:
    void Run();
    void Serve(int fd);
    bool Pause();

    Mode mode;
    int stepMs;
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> sslCtx;
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
