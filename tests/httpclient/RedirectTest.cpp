/*
 * Tests redirect following against local TestServers; Routes answers each request target from a
 * map, and Exchange runs each query with a fresh client. The tests cover which statuses are
 * followed and how 303 turns a POST into a bodiless GET, the forms of Location that are accepted,
 * cases that end without following, the cap on chain length, and which headers survive a move to
 * another origin.
 */
#include "HttpClient.h"
#include "QueryHelpers.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Returns the text between the first two spaces of the request line; "GET /end?q=1 HTTP/1.1" gives
// "/end?q=1".
std::string Target(const std::string& request)
{
    const size_t first = request.find(' ');
    return request.substr(first + 1, request.find(' ', first + 1) - first - 1);
}

std::string FirstLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

std::string Redirect(int status, const std::string& location)
{
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

// Answers each request target from a table; unknown targets get 404.
TestServer::Handler Routes(const std::map<std::string, std::string>* routes)
{
    // Holds the pointer, so the server sees later edits to the map; the map must outlive the
    // server, as it does when it is declared first.
    return [routes](const std::string& request) {
        const auto route = routes->find(Target(request));
        return TestServer::Reply(
            route != routes->end() ? route->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    };
}

http::Request FollowingPost(const std::string& body)
{
    http::Request request(http::Request::POST, nullptr);
    request.followRedirects = true;
    request.SetPostData(body.data(), static_cast<unsigned int>(body.size()));
    return request;
}

// On 303 the client sends a GET with no Content-Length and no body. Every other listed status
// resends the POST with the same 7-byte body.
TEST(Redirects, EveryStatusIsFollowed)
{
    std::map<std::string, std::string> routes{{"/end", TestServer::Ok("done")}};
    TestServer server(Routes(&routes));
    const std::string body = "{\"a\":1}";
    for (int status : {300, 301, 302, 303, 305, 307, 308}) {
        routes["/start"] = Redirect(status, "/end");
        const size_t before = server.Requests().size();
        const Result result = Exchange(server.Url("/start"), FollowingPost(body));
        ASSERT_TRUE(result.ok) << status << ": " << result.error;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, "done");
        const std::vector<std::string> requests = server.Requests();
        // Each status costs exactly two requests: the original one and the one that follows the
        // redirect.
        ASSERT_EQ(requests.size(), before + 2);
        const std::string& followed = requests.back();
        if (status == 303) {
            EXPECT_EQ(FirstLine(followed), "GET /end HTTP/1.1");
            EXPECT_EQ(followed.find("Content-Length"), std::string::npos);
            // The followed request ends at its blank line, with nothing after it.
            EXPECT_EQ(followed.substr(followed.size() - 4), "\r\n\r\n");
        } else {
            EXPECT_EQ(FirstLine(followed), "POST /end HTTP/1.1") << status;
            EXPECT_NE(followed.find("\r\nContent-Length: 7\r\n"), std::string::npos) << status;
            EXPECT_EQ(followed.substr(followed.size() - body.size()), body) << status;
        }
    }
}

// An empty Location resolves to "/", the scheme matches without regard to case, and an authority
// with no scheme is accepted.
TEST(Redirects, LocationForms)
{
    std::map<std::string, std::string> routes{{"/", TestServer::Ok("root")},
                                              {"/end?q=1", TestServer::Ok("end")}};
    TestServer server(Routes(&routes));
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    struct Case
    {
        std::string location;
        std::string body;
    };
    const std::vector<Case> cases{
        {"", "root"},
        {"/end?q=1", "end"},
        {"http://" + authority + "/end?q=1", "end"},
        {"HTTP://" + authority + "/end?q=1", "end"},
        {authority + "/end?q=1", "end"},
    };
    for (const Case& c : cases) {
        routes["/start"] = Redirect(302, c.location);
        // The request's own target replaces the URL's path, so "/ignored" is never requested.
        http::Request request(http::Request::GET, "/start");
        request.followRedirects = true;
        const Result result = Exchange(server.Url("/ignored"), request);
        EXPECT_TRUE(result.ok) << c.location << ": " << result.error;
        EXPECT_EQ(result.body, c.body) << c.location;
    }
}

TEST(Redirects, EndsWithoutFollowing)
{
    std::map<std::string, std::string> routes{
        {"/not-modified", "HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\n\r\n"},
        {"/self", Redirect(302, "/self")},
        {"/a", Redirect(301, "/b")},
        {"/b", Redirect(301, "/a")},
        {"/no-location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"},
        {"/elsewhere", TestServer::Ok("")},
    };
    TestServer server(Routes(&routes));
    struct Case
    {
        std::string path;
        bool follow;
        bool ok;
        int status;
        size_t requests;
    };
    // A 304 is returned without following its Location. A self-redirect succeeds only when
    // following is off. A loop between two paths fails after both are visited, and a 302 without a
    // Location fails. None of these set an error string.
    const std::vector<Case> cases{
        {"/not-modified", true, true, 304, 1}, {"/self", false, true, 302, 1},
        {"/self", true, false, 302, 1},        {"/a", true, false, 301, 2},
        {"/no-location", true, false, 302, 1},
    };
    for (const Case& c : cases) {
        const size_t before = server.Requests().size();
        http::Request request(http::Request::GET, nullptr);
        request.followRedirects = c.follow;
        const Result result = Exchange(server.Url(c.path), request);
        EXPECT_EQ(result.ok, c.ok) << c.path;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(result.error, "") << c.path;
        EXPECT_EQ(server.Requests().size() - before, c.requests) << c.path;
    }
}

TEST(Redirects, ChainIsCapped)
{
    // Each path names how many hops remain, so starting at /N takes N redirects before "arrived".
    TestServer server([](const std::string& request) {
        const int hop = std::stoi(Target(request).substr(1));
        return TestServer::Reply(hop == 0 ? TestServer::Ok("arrived")
                                          : Redirect(307, "/" + std::to_string(hop - 1)));
    });
    http::Request request(http::Request::GET, nullptr);
    request.followRedirects = true;
    const Result within = Exchange(server.Url("/" + std::to_string(HttpClient::kMaxRedirects)), request);
    EXPECT_TRUE(within.ok) << within.error;
    EXPECT_EQ(within.body, "arrived");

    const size_t before = server.Requests().size();
    const Result beyond = Exchange(server.Url("/" + std::to_string(HttpClient::kMaxRedirects + 1)), request);
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.error, "Too many redirects");
    // The request beyond the cap is not sent, so the server sees kMaxRedirects plus 1 requests,
    // not one more.
    EXPECT_EQ(server.Requests().size() - before, static_cast<size_t>(HttpClient::kMaxRedirects + 1));
}

TEST(Redirects, CredentialsStayWithTheFirstOrigin)
{
    std::map<std::string, std::string> routesA;
    std::map<std::string, std::string> routesB;
    TestServer a(Routes(&routesA));
    TestServer b(Routes(&routesB));
    // The chain goes from A to A, then A to B by 307, then B back to A by 308.
    routesA["/start"] = Redirect(302, "/same");
    routesA["/same"] = Redirect(307, b.Url("/other"));
    routesB["/other"] = Redirect(308, a.Url("/back"));
    routesA["/back"] = TestServer::Ok("back");

    http::Request request(http::Request::GET, nullptr);
    request.followRedirects = true;
    request.headers = {{"Authorization", "Basic dTpw"}, {"cookie", "s=1"}, {"X-Trace", "t"}};
    const Result result = Exchange(a.Url("/start"), request);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "back");

    const std::vector<std::string> atA = a.Requests();
    const std::vector<std::string> atB = b.Requests();
    ASSERT_EQ(atA.size(), 3u);
    ASSERT_EQ(atB.size(), 1u);
    // Authorization and cookie reach all three requests at A, including the one after returning
    // from B.
    for (const std::string& sameOrigin : atA) {
        EXPECT_NE(sameOrigin.find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos)
            << FirstLine(sameOrigin);
        EXPECT_NE(sameOrigin.find("\r\ncookie: s=1\r\n"), std::string::npos) << FirstLine(sameOrigin);
    }
    // Both fields are removed at the other origin, even though cookie was given in lower case,
    // while X-Trace is still sent.
    EXPECT_EQ(atB[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(atB[0].find("cookie"), std::string::npos);
    EXPECT_NE(atB[0].find("\r\nX-Trace: t\r\n"), std::string::npos);
}

} // namespace
