// The time-out bounds a whole exchange: a peer that never lets the socket run dry, bytes that wait unread
// when the time-out passes, a redirect chain whose hops each stay within it, and a kept-alive connection
// whose next request starts a time-out of its own.
#include "HttpClient.h"
#include "HttpParser.h"
#include "LocalhostTlsTest.h"
#include "QueryHelpers.h"
#include "StallingPeer.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A time-out of 1 s ends the exchange within this, however the peer behaves; load can only lengthen it.
constexpr auto kOneSecondTimeOutEndsWithin = std::chrono::seconds(4);

class ExchangeDeadline : public LocalhostTlsTest
{};

// Takes in the body like a caller whose handler is slow: its first piece keeps the handler busy for the given
// time, with the rest of the response already waiting.
class SlowBodyHandler : public HttpParserResponce
{
public:
    explicit SlowBodyHandler(Clock::duration busyFor) : busyFor(busyFor) {}

    size_t BodyBytes() const { return bodyBytes; }

protected:
    int OnBody(const char*, size_t len) override
    {
        if (bodyBytes == 0) {
            const auto until = Clock::now() + busyFor;
            for (auto now = Clock::now(); now < until; now = Clock::now()) {
                std::this_thread::sleep_for(until - now);
            }
        }
        bodyBytes += len;
        return 0;
    }

private:
    Clock::duration busyFor;
    size_t bodyBytes = 0;
};

TEST_F(ExchangeDeadline, EndlessBodyEndsAtTheTimeOut)
{
    const TestServer::Tls tls{localhost.certFile, localhost.keyFile, false};
    std::vector<std::thread> threads;
    for (const bool useTls : {false, true}) {
        threads.emplace_back([&, useTls] {
            StallingPeer peer(StallingPeer::Mode::EndlessBody, useTls ? &tls : nullptr, 0);
            http::Request request(http::Request::GET, nullptr);
            request.timeout = 1;
            // The body streams by without being kept.
            HttpParserResponce response;
            HttpClient client;
            const auto started = Clock::now();
            const bool ok = client.Query(peer.Url().c_str(), request, response);
            const auto took = Clock::now() - started;
            EXPECT_FALSE(ok) << "tls " << useTls;
            EXPECT_STREQ(client.GetErrorString(), "Read timeout expired") << "tls " << useTls;
            EXPECT_LT(took, kOneSecondTimeOutEndsWithin) << "tls " << useTls;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST_F(ExchangeDeadline, BytesWaitingWhenTheTimeOutPassesAreNotRead)
{
    const TestServer::Tls tls{localhost.certFile, localhost.keyFile, false};
    // Many reads long, sent at once: it is all on the connection (or in the TLS record) long before the
    // handler returns.
    const std::string body(8000, 'b');
    for (const bool useTls : {false, true}) {
        TestServer server([&](const std::string&) { return TestServer::Reply(TestServer::Ok(body)); },
                          useTls ? &tls : nullptr);
        http::Request request(http::Request::GET, nullptr);
        request.timeout = 1;
        // The handler starts after the query, so its busy second outlasts the time-out.
        SlowBodyHandler response(std::chrono::seconds(request.timeout));
        HttpClient client;
        const auto started = Clock::now();
        EXPECT_FALSE(client.Query(server.Url("/").c_str(), request, response)) << "tls " << useTls;
        EXPECT_LT(Clock::now() - started, kOneSecondTimeOutEndsWithin) << "tls " << useTls;
        EXPECT_STREQ(client.GetErrorString(), "Read timeout expired") << "tls " << useTls;
        EXPECT_LT(response.BodyBytes(), body.size()) << "tls " << useTls;
    }
}

TEST_F(ExchangeDeadline, RedirectsShareOneTimeOut)
{
    // Every hop answers within the time-out; together they take well over it.
    TestServer server([](const std::string& request) {
        const size_t start = request.find(' ') + 2;
        const int hop = std::stoi(request.substr(start, request.find(' ', start) - start));
        ServerReply reply =
            TestServer::Reply(hop == 0 ? TestServer::Ok("arrived")
                                       : "HTTP/1.1 307 Temporary Redirect\r\nLocation: /" +
                                             std::to_string(hop - 1) + "\r\nContent-Length: 0\r\n\r\n");
        reply.pauseMs = 400;
        return reply;
    });
    http::Request request(http::Request::GET, nullptr);
    request.followRedirects = true;
    request.timeout = 1;
    const auto started = Clock::now();
    const Result result = Exchange(server.Url("/6"), request);
    EXPECT_LT(Clock::now() - started, kOneSecondTimeOutEndsWithin);
    EXPECT_FALSE(result.ok) << result.body;
    EXPECT_EQ(result.error, "Read timeout expired");
}

TEST_F(ExchangeDeadline, EachQueryOnAnOpenConnectionHasItsOwnTimeOut)
{
    TestServer server([](const std::string&) {
        ServerReply reply = TestServer::Reply(TestServer::Ok("again"));
        reply.end = ServerReply::End::KeepOpen;
        return reply;
    });
    HttpClient client;
    ASSERT_TRUE(client.Connect(server.Url("/").c_str(), 1)) << client.GetErrorString();
    http::Request request(http::Request::GET, "/");
    request.timeout = 1;
    std::vector<unsigned char> body;
    HttpParserResponceVector response(body);
    ASSERT_TRUE(client.Query(request, response)) << client.GetErrorString();
    // The connection stays idle for longer than the time-out between the two requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(client.Query(request, response)) << client.GetErrorString();
    EXPECT_EQ(std::string(body.begin(), body.end()), "again");
    EXPECT_EQ(server.Requests().size(), 2u);
}

} // namespace
