// What a redirect may not do: lead a request made over TLS to plain HTTP, or put into the request head
// what does not belong in a request target or a host.
#include "HttpClient.h"
#include "LocalhostTlsTest.h"
#include "QueryHelpers.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the request line without its CRLF, or the whole string when it has no CRLF.
std::string FirstLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

// Builds a redirect reply with the given status, the given Location and an empty body.
std::string Redirect(int status, const std::string& location)
{
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

// The target is left null, so the path comes from the URL passed to Exchange.
http::Request FollowingPost(const std::string& body)
{
    http::Request request(http::Request::POST, nullptr);
    request.followRedirects = true;
    request.SetPostData(body.data(), static_cast<unsigned int>(body.size()));
    return request;
}

class RedirectSafety : public LocalhostTlsTest
{};

TEST_F(RedirectSafety, HttpsIsNeverLeftForPlainHttp)
{
    const TestServer::Tls tls{localhost.certFile, localhost.keyFile, false};
    // Requests are counted here to show that a refused redirect sent nothing to the plain server.
    TestServer clear([](const std::string&) { return TestServer::Reply(TestServer::Ok("clear")); });
    TestServer secure([](const std::string&) { return TestServer::Reply(TestServer::Ok("secure")); }, &tls);
    const std::string clearAuthority = "127.0.0.1:" + std::to_string(clear.Port());
    struct Case
    {
        std::string name;
        bool startSecure;
        std::string location;
        bool ok;
        std::string body;
    };
    const std::vector<Case> cases{
        {"to http", true, "http://" + clearAuthority + "/next", false, ""},
        {"to HTTP in capitals", true, "HTTP://" + clearAuthority + "/next", false, ""},
        {"to an authority under the same scheme", true, secure.Url("/next").substr(8), true, "secure"},
        {"to a path", true, "/next", true, "secure"},
        {"from http to https", false, secure.Url("/next"), true, "secure"},
    };
    for (const Case& c : cases) {
        TestServer start(
            [&](const std::string& request) {
                // The start server answers POST /next itself, so a relative or same-scheme
                // redirect ends here; 307 keeps the method and body.
                return TestServer::Reply(FirstLine(request).rfind("POST /next ", 0) == 0
                                             ? TestServer::Ok("secure")
                                             : Redirect(307, c.location));
            },
            c.startSecure ? &tls : nullptr);
        const size_t clearBefore = clear.Requests().size();
        const Result result = Exchange(start.Url("/start"), FollowingPost("{\"secret\":1}"));
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error;
        if (c.ok) {
            EXPECT_EQ(result.body, c.body) << c.name;
        } else {
            // A downgrade fails with this message, whether the scheme is written in lower case or
            // capitals.
            EXPECT_EQ(result.error, "Redirect from https to http refused") << c.name;
            EXPECT_EQ(clear.Requests().size(), clearBefore) << c.name;
        }
    }
}

TEST_F(RedirectSafety, TargetsArePercentEncoded)
{
    std::vector<std::string> targets;
    TestServer server([&](const std::string& request) {
        const std::string line = FirstLine(request);
        if (line.rfind("POST /start ", 0) == 0) {
            // The handler reads the newest location, so each case pushes its location before it
            // queries.
            return TestServer::Reply(Redirect(307, targets.back()));
        }
        return TestServer::Reply(TestServer::Ok("followed"));
    });
    struct Case
    {
        std::string location;
        std::string target;
    };
    const std::vector<Case> cases{
        {"/next X-Injected: yes", "/next%20X-Injected:%20yes"},
        {"/a\"<>\\^`{|}b", "/a%22%3C%3E%5C%5E%60%7B%7C%7Db"},
        {"/tab\there", "/tab%09here"},
        {"/kept%2Fescape%zz%4", "/kept%2Fescape%25zz%254"},
        {"/q?x=1 2&y=%41#frag", "/q?x=1%202&y=%41#frag"},
        {"/plain/path-_.~!$&'()*+,;=:@", "/plain/path-_.~!$&'()*+,;=:@"},
    };
    for (const Case& c : cases) {
        targets.push_back(c.location);
        const Result result = Exchange(server.Url("/start"), FollowingPost("{}"));
        EXPECT_TRUE(result.ok) << c.location << ": " << result.error;
        EXPECT_EQ(FirstLine(server.Requests().back()), "POST " + c.target + " HTTP/1.1") << c.location;
    }

    // The caller's own target and URL are held to the same rule; they may also hold bytes that a reply's
    // field may not.
    http::Request request(http::Request::GET, "/own path/caf\xc3\xa9\x7f");
    ASSERT_TRUE(Exchange(server.Url("/ignored"), request).ok);
    // Bytes of a UTF-8 sequence and DEL come out as uppercase hex escapes.
    EXPECT_EQ(FirstLine(server.Requests().back()), "GET /own%20path/caf%C3%A9%7F HTTP/1.1");
    ASSERT_TRUE(Exchange(server.Url("/url path"), http::Request(http::Request::GET, nullptr)).ok);
    EXPECT_EQ(FirstLine(server.Requests().back()), "GET /url%20path HTTP/1.1");
}

TEST_F(RedirectSafety, HostWithSpaceOrLineBreakIsRefused)
{
    const std::vector<std::string> locations{
        "http://127.0.0.1 X-Injected: yes/",
        // A folded field line carries its line break into the value.
        "http://127.0.0.1\r\n X-Injected: yes/",
    };
    for (const std::string& location : locations) {
        TestServer server([&](const std::string&) { return TestServer::Reply(Redirect(302, location)); });
        http::Request request(http::Request::GET, nullptr);
        request.followRedirects = true;
        const Result result = Exchange(server.Url("/start"), request);
        EXPECT_FALSE(result.ok) << location;
        EXPECT_EQ(result.error, "Invalid host in URL") << location;
        // The bad host is refused before a second request is sent, so the server sees only the
        // first.
        EXPECT_EQ(server.Requests().size(), 1u) << location;
    }
}

} // namespace
