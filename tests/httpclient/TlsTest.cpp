/*
 * Runs the HTTP client's HTTPS path against local servers. Once per suite, the fixture builds one
 * trusted test CA and one untrusted test CA, each with leaf certificates. Each test starts a
 * TestServer or StallingPeer with one of those leaves, calls Exchange, and checks the Result's ok
 * flag, its body or its error text. Several cases also check what the server saw, such as the SNI
 * name or that no request arrived. Time-out tests allow at most 4 s of wall-clock time for a 1 s
 * time-out.
 */
#include "HttpClient.h"
#include "QueryHelpers.h"
#include "StallingPeer.h"
#include "TestPki.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The certificates are static and built once for the whole suite, so every test reuses the same
// files on disk.
class Tls : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<TestPki>();
        // A second, separate CA that Trust is never called on, so its leaf fails as an unknown
        // authority.
        untrustedPki = std::make_unique<TestPki>();
        localhost = pki->MakeLeaf("localhost", {"DNS:localhost", "IP:127.0.0.1"});
        wrongHost = pki->MakeLeaf("wrong", {"DNS:wrong.example"});
        // The offsets are seconds from now, so this leaf was valid from two hours ago until one
        // hour ago and has already expired.
        expired = pki->MakeLeaf("expired", {"DNS:localhost"}, -7200, -3600);
        untrusted = untrustedPki->MakeLeaf("untrusted", {"DNS:localhost"});
        // Points OpenSSL's default certificate file and directory variables at this CA. It runs
        // before any test's exchange.
        pki->Trust();
    }
    static void TearDownTestSuite()
    {
        // Removes both temporary directories. After this the static Leaf paths still name the
        // deleted files.
        pki.reset();
        untrustedPki.reset();
    }

    // Wraps a leaf's certificate and key paths for a TestServer. tls13Only asks that server to
    // offer TLS 1.3 alone.
    static TestServer::Tls ServerTls(const TestPki::Leaf& leaf, bool tls13Only = false)
    {
        return TestServer::Tls{leaf.certFile, leaf.keyFile, tls13Only};
    }

    static std::unique_ptr<TestPki> pki;
    static std::unique_ptr<TestPki> untrustedPki;
    static TestPki::Leaf localhost;
    static TestPki::Leaf wrongHost;
    static TestPki::Leaf expired;
    static TestPki::Leaf untrusted;
};

std::unique_ptr<TestPki> Tls::pki;
std::unique_ptr<TestPki> Tls::untrustedPki;
TestPki::Leaf Tls::localhost;
TestPki::Leaf Tls::wrongHost;
TestPki::Leaf Tls::expired;
TestPki::Leaf Tls::untrusted;

TEST_F(Tls, VerifiedExchangeSendsTheServerName)
{
    const TestServer::Tls tls = ServerTls(localhost);
    TestServer server([](const std::string&) { return TestServer::Reply(TestServer::Ok("secure")); }, &tls);
    const std::string port = std::to_string(server.Port());
    struct Case
    {
        std::string url;
        std::string serverName;
    };
    // An uppercase scheme must also be accepted. For an IP literal the server is expected to see
    // no server name at all.
    const std::vector<Case> cases{
        {"https://localhost:" + port + "/x", "localhost"},
        {"HTTPS://localhost:" + port, "localhost"},
        {"https://127.0.0.1:" + port + "/", ""},
    };
    // The loop reuses one server, so ServerName() and Requests().back() describe the latest
    // exchange.
    for (const Case& c : cases) {
        const std::string body = "{}";
        http::Request request(http::Request::POST, nullptr);
        // Posts the two bytes "{}", which the last check finds as the final two bytes of the
        // request the server received.
        request.SetPostData(body.data(), 2);
        const Result result = Exchange(c.url, request);
        ASSERT_TRUE(result.ok) << c.url << ": " << result.error;
        EXPECT_EQ(result.body, "secure");
        EXPECT_EQ(server.ServerName(), c.serverName) << c.url;
        EXPECT_EQ(server.Requests().back().substr(server.Requests().back().size() - 2), "{}");
    }
}

TEST_F(Tls, HandshakeFailures)
{
    struct Case
    {
        std::string name;
        TestServer::Tls tls;
    };
    // Each case breaks the handshake in a different way: a name mismatch, an expired leaf, a CA
    // never trusted, and a server that offers only TLS 1.3.
    const std::vector<Case> cases{
        {"wrong host", ServerTls(wrongHost)},
        {"expired", ServerTls(expired)},
        {"unknown authority", ServerTls(untrusted)},
        {"TLS 1.3 only", ServerTls(localhost, true)},
    };
    for (const Case& c : cases) {
        TestServer server([](const std::string&) { return TestServer::Reply(TestServer::Ok("")); }, &c.tls);
        const Result result = Exchange(server.Url("/"), http::Request(http::Request::GET, nullptr));
        EXPECT_FALSE(result.ok) << c.name;
        // The 19 characters are exactly the prefix "Unable to connect. ", so only the stage is
        // checked, not the TLS detail.
        EXPECT_EQ(result.error.substr(0, 19), "Unable to connect. ") << c.name << ": " << result.error;
        // An empty request list shows the client gave up before any HTTP bytes reached the server.
        EXPECT_TRUE(server.Requests().empty()) << c.name;
    }
}

TEST_F(Tls, SilentServerTimesOutTheHandshake)
{
    // A plain server waits for a request head that a TLS client never sends.
    TestServer server([](const std::string&) { return TestServer::Reply(TestServer::Ok("")); });
    http::Request request(http::Request::GET, nullptr);
    // A one-second time-out. The 4 s bound below leaves room for a loaded machine while still
    // catching a hang.
    request.timeout = 1;
    const auto started = std::chrono::steady_clock::now();
    const Result result = Exchange("https://localhost:" + std::to_string(server.Port()) + "/", request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_FALSE(result.ok);
    // The failure is reported at the connect stage because the handshake never finishes.
    EXPECT_EQ(result.error, "Unable to connect. Connection timed out");
}

TEST_F(Tls, TimeOutHoldsWhileThePeerKeepsTheExchangeBusy)
{
    // Each peer moves a little at every step, well within the time-out, and would go on for a minute.
    struct Case
    {
        std::string name;
        StallingPeer::Mode mode;
        bool tls;
        int stepMs;
        std::string error;
    };
    // Each expected text names the stage that was running when time ran out: connect for the
    // handshake, read for the response, and send for the request body.
    const std::vector<Case> cases{
        {"handshake trickled", StallingPeer::Mode::TrickleHandshake, true, 100,
         "Unable to connect. Connection timed out"},
        {"response record trickled", StallingPeer::Mode::TrickleResponseRecord, true, 100,
         "Read timeout expired"},
        {"hello requests", StallingPeer::Mode::HelloRequests, true, 200, "Read timeout expired"},
        {"request read slowly over TLS", StallingPeer::Mode::SlowReader, true, 100,
         "Unable to send data. Connection timed out"},
        {"request read slowly", StallingPeer::Mode::SlowReader, false, 100,
         "Unable to send data. Connection timed out"},
    };
    const TestServer::Tls tls = ServerTls(localhost);
    // 16 MiB is far more than the SlowReader peer's 64 KiB receive buffer can take in. The
    // client's send therefore blocks, and only the time-out ends it.
    const std::string bigBody(16 * 1024 * 1024, 'x');
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        // Cases run in parallel threads so the test waits about one time-out rather than five. c
        // is copied, while tls and bigBody are captured by reference and outlive every thread
        // because all threads are joined below.
        threads.emplace_back([&, c] {
            StallingPeer peer(c.mode, c.tls ? &tls : nullptr, c.stepMs);
            http::Request request(http::Request::POST, nullptr);
            // Only SlowReader needs a body to push. The other modes stall the client before or
            // after the send.
            if (c.mode == StallingPeer::Mode::SlowReader) {
                request.SetPostData(bigBody.data(), static_cast<unsigned int>(bigBody.size()));
            }
            request.timeout = 1;
            const auto started = std::chrono::steady_clock::now();
            const Result result = Exchange(peer.Url(), request);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_EQ(result.error, c.error) << c.name;
            // The time-out is 1 s, the peer would have kept going for a minute; load can only lengthen this.
            EXPECT_LT(took.count(), 4.0) << c.name;
        });
    }
    // Joining here keeps tls and bigBody alive for every thread.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST_F(Tls, ResponseBodies)
{
    struct Case
    {
        std::string raw;
        bool ok;
        std::string body;
    };
    // Three ways a body can end: the connection closing, a chunked body ending in a zero-size
    // chunk, and a Content-Length of 10 followed by only four bytes.
    const std::vector<Case> cases{
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", true, "until close"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true, "ok"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", false, ""},
    };
    const TestServer::Tls tls = ServerTls(localhost);
    for (const Case& c : cases) {
        // c is captured by reference and outlives the server, which is destroyed at the end of
        // each iteration.
        TestServer server([&](const std::string&) { return TestServer::Reply(c.raw); }, &tls);
        const Result result = Exchange(server.Url("/"), http::Request(http::Request::GET, nullptr));
        EXPECT_EQ(result.ok, c.ok) << c.raw << ": " << result.error;
        if (c.ok) {
            EXPECT_EQ(result.body, c.body);
        } else {
            // A body shorter than its Content-Length counts as a read failure, not as a truncated
            // success.
            EXPECT_EQ(result.error.substr(0, 19), "Unable to read data") << result.error;
        }
    }
}

TEST_F(Tls, WriteToAClosedConnectionFailsWithoutSignal)
{
    const TestServer::Tls tls = ServerTls(localhost);
    // Reaching the checks at all shows the failed write did not end the test process with a
    // signal.
    const Result result = PostIntoDroppedConnection(&tls);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.substr(0, 19), "Unable to send data") << result.error;
}

} // namespace
