/*
 * Checks that the response body limit set by request.maxBodySize admits a body of exactly the
 * limit and refuses one byte more, whether the body is framed by Content-Length, chunked coding or
 * connection close. It also covers an error status and a length announced far beyond int range.
 * Each case gets its own TestServer and runs through Exchange, which reports ok, body and error.
 */
#include "HttpClient.h"
#include "QueryHelpers.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Splits the body into two chunks at its middle, each with its size in hex, then adds the closing
// zero chunk. For 1001 bytes the halves are 500 and 501, sent as "1f4" and "1f5".
std::string Chunked(const std::string& body)
{
    const size_t half = body.size() / 2;
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& chunk : {body.substr(0, half), body.substr(half)}) {
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        raw += size + chunk + "\r\n";
    }
    return raw + "0\r\n\r\n";
}

TEST(HttpClient, ResponseBodyLimit)
{
    // The expected error text below spells out this same number, so both change together.
    constexpr int limit = 1000;
    const std::string atLimit(limit, 'a');
    const std::string overLimit(limit + 1, 'o');
    struct Case
    {
        std::string name;
        std::string raw;
        bool ok;
    };
    const std::vector<Case> cases{
        {"length at the limit", TestServer::Ok(atLimit), true},
        {"length over the limit", TestServer::Ok(overLimit), false},
        {"length announced beyond any int",
         "HTTP/1.1 200 OK\r\nContent-Length: 4294967296000\r\n\r\n" + overLimit, false},
        {"chunked at the limit", Chunked(atLimit), true},
        {"chunked over the limit", Chunked(overLimit), false},
        {"close-delimited at the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + atLimit, true},
        {"close-delimited over the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + overLimit, false},
        {"error status over the limit", "HTTP/1.1 500 Oops\r\nContent-Length: 1001\r\n\r\n" + overLimit,
         false},
    };
    for (const Case& c : cases) {
        // A body over the limit must end the exchange by itself: the server then keeps the connection open.
        ServerReply reply = TestServer::Reply(c.raw);
        if (!c.ok) {
            reply.end = ServerReply::End::Hang;
        }
        TestServer server([&](const std::string&) { return reply; });
        http::Request request(http::Request::GET, nullptr);
        request.maxBodySize = limit;
        // With the server hanging on refused cases, a client that failed to apply the limit would
        // end at this time-out, with a different error that the check below catches.
        request.timeout = 20;
        const Result result = Exchange(server.Url("/"), request);
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error;
        // Every accepted case sends the at-limit body, so one expected value serves them all.
        if (c.ok) {
            EXPECT_EQ(result.body, atLimit) << c.name;
        } else {
            // The announced-length case sends only 1001 bytes and then hangs, so this error must
            // come from the limit, without waiting for 4294967296000 bytes.
            EXPECT_EQ(result.error, "Response body is larger than 1000 bytes") << c.name;
        }
    }
}

} // namespace
