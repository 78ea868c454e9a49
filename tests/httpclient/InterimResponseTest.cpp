// Interim (1xx) responses before the final one: skipped up to a bound; 101 is not taken as an answer.
#include "HttpClient.h"
#include "QueryHelpers.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kEarlyHints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";

Result Post(const ServerReply& reply)
{
    TestServer server([&](const std::string&) { return reply; });
    const std::string body = "{}";
    http::Request request(http::Request::POST, nullptr);
    request.SetPostData(body.data(), static_cast<unsigned int>(body.size()));
    return Exchange(server.Url("/"), request);
}

TEST(InterimResponses, AreSkippedBeforeTheFinalResponse)
{
    const std::string final = TestServer::Ok("final");
    struct Case
    {
        std::string name;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases{
        {"continue", {kContinue, final}},
        {"early hints", {kEarlyHints, final}},
        {"both in one write with the final response", {kContinue + kEarlyHints + final}},
        {"split inside the second", {kContinue + kEarlyHints.substr(0, 20), kEarlyHints.substr(20) + final}},
        {"close-delimited final body", {kContinue, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfinal"}},
        // An interim response ends at its blank line whatever its headers announce.
        {"early hints announcing a body", {"HTTP/1.1 103 Early Hints\r\nContent-Length: 20\r\n\r\n" + final}},
        {"continue announcing a chunked body",
         {"HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n" + final}},
        {"early hints with an unreadable length",
         {"HTTP/1.1 103 Early Hints\r\nContent-Length: x\r\n\r\n" + final}},
        {"early hints with two lengths, split",
         {"HTTP/1.1 103 Early Hints\r\nContent-Length: 1\r\nContent-Le", "ngth: 2\r\n\r", "\n" + final}},
        {"continue with bare line feeds", {"HTTP/1.1 100 Continue\nContent-Length: 9\n\n" + final}},
        {"continue announcing both",
         {"HTTP/1.1 100 Continue\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", final}},
        // Each head is bounded on its own, not together with the interim heads before it.
        {"three interim heads of 40 KiB each",
         {[] {
              std::string head = "HTTP/1.1 103 Early Hints\r\n";
              for (int line = 0; line < 40; ++line) {
                  head += "Link: </" + std::string(1000, 'a') + ">; rel=preload\r\n";
              }
              head += "\r\n";
              return head + head + head;
          }(),
          final}},
        {"as many as allowed",
         {[] {
              std::string all;
              for (int i = 0; i < HttpClient::kMaxInterimResponses; ++i) {
                  all += kContinue;
              }
              return all;
          }(),
          final}},
    };
    for (const Case& c : cases) {
        ServerReply reply;
        reply.chunks = c.chunks;
        reply.pauseMs = 20;
        const Result result = Post(reply);
        EXPECT_TRUE(result.ok) << c.name << ": " << result.error;
        EXPECT_EQ(result.status, 200) << c.name;
        EXPECT_EQ(result.body, "final") << c.name;
    }
}

// Like an interim response, these end at their blank line: a length they announce is not waited for.
TEST(BodilessResponses, EndAtTheirHeadWhateverTheyAnnounce)
{
    for (const int status : {204, 304}) {
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 20\r\n\r\n";
        ServerReply reply = TestServer::Reply(head);
        reply.end = ServerReply::End::Hang;
        TestServer server([&](const std::string&) { return reply; });
        http::Request request(http::Request::GET, nullptr);
        request.timeout = 5;
        const Result result = Exchange(server.Url("/"), request);
        EXPECT_TRUE(result.ok) << status << ": " << result.error;
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.body, "") << status;
    }
}

TEST(InterimResponses, EndlessOnesAndProtocolSwitchFail)
{
    std::string tooMany;
    for (int i = 0; i <= HttpClient::kMaxInterimResponses; ++i) {
        tooMany += kEarlyHints;
    }
    struct Case
    {
        std::string name;
        std::string raw;
        std::string error;
    };
    const std::vector<Case> cases{
        {"one more than allowed", tooMany + TestServer::Ok("final"), "Too many interim responses"},
        {"an interim head without end", "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(200 * 1024, 'a'),
         "Unable to parse response. too many header bytes seen; overflow detected"},
        {"switching protocols",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "Unexpected response status 101 (Switching Protocols)"},
        {"switching protocols without upgrade",
         "HTTP/1.1 101 Switching Protocols\r\n\r\n" + TestServer::Ok(""),
         "Unexpected response status 101 (Switching Protocols)"},
    };
    for (const Case& c : cases) {
        ServerReply reply = TestServer::Reply(c.raw);
        // The server goes on waiting: only the client's own bound can end the exchange.
        reply.end = ServerReply::End::Hang;
        const Result result = Post(reply);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
    }
}

} // namespace
