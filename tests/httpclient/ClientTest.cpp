/*
 * Exercises HttpClient against a local TestServer: Request defaults, the request head for each
 * method, the request target and Host line, response framing, errors for short or unreadable
 * replies, read and connect time-outs, connection reuse, sending into a dropped connection, and
 * AsynchSocketCloser. Most cases go through the Exchange helper and then read what the server
 * received from server.Requests(). Cases that take time run in parallel threads, each with its own
 * server.
 */
#include "HttpClient.h"
#include "HttpParser.h"
#include "QueryHelpers.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Head(const std::string& request)
{
    // Keeps the head through its blank line. With no blank line, npos + 4 wraps to 3, so only the
    // first three characters are returned.
    return request.substr(0, request.find("\r\n\r\n") + 4);
}

TEST(HttpRequest, Defaults)
{
    http::Request request(http::Request::PUT, "/p");
    EXPECT_EQ(request.method, http::Request::PUT);
    EXPECT_EQ(request.path, "/p");
    EXPECT_TRUE(request.keepAlive);
    EXPECT_EQ(request.timeout, 0);
    EXPECT_FALSE(request.followRedirects);
    unsigned int len = 99;
    request.postDataLen = 7;
    // Without SetPostData the data pointer is null, so GetPostData gives null and length 0 even
    // though postDataLen was set to 7.
    EXPECT_EQ(request.GetPostData(len), nullptr);
    EXPECT_EQ(len, 0u);
    const char data[] = "abc";
    request.SetPostData(data, 3);
    const http::Request copy(request);
    // The copy hands back the caller's own array, at the same address.
    EXPECT_EQ(copy.GetPostData(len), data);
    EXPECT_EQ(len, 3u);
    EXPECT_TRUE(http::Request(http::Request::GET, nullptr).path.empty());
}

TEST(HttpClient, RequestHeadPerMethod)
{
    TestServer server([](const std::string&) { return TestServer::Reply(TestServer::Ok("ok")); });
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    struct Case
    {
        http::Request::Method method;
        std::string body;
        std::string head;
    };
    // Caller headers follow Host and Connection in the order given. Every method but GET sends
    // Content-Length, even an empty DELETE with 0, and the GET body "ignored" is never sent.
    const std::vector<Case> cases{
        {http::Request::GET, "ignored",
         "GET /p HTTP/1.1\r\nHost: " + host + "\r\nConnection: Close\r\nX-A: 1\r\n\r\n"},
        {http::Request::POST, "{}",
         "POST /p HTTP/1.1\r\nHost: " + host +
             "\r\nConnection: Close\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n"},
        {http::Request::DELETE, "",
         "DELETE /p HTTP/1.1\r\nHost: " + host +
             "\r\nConnection: Close\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"},
        {http::Request::PUT, "abc",
         "PUT /p HTTP/1.1\r\nHost: " + host + "\r\nConnection: Close\r\nX-A: 1\r\nContent-Length: 3\r\n\r\n"},
    };
    for (const Case& c : cases) {
        http::Request request(c.method, nullptr);
        request.headers.emplace_back("X-A", "1");
        // An empty body never reaches SetPostData, yet DELETE still announces a length of 0.
        if (!c.body.empty()) {
            request.SetPostData(c.body.data(), static_cast<unsigned int>(c.body.size()));
        }
        const Result result = Exchange(server.Url("/p"), request);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, "ok");
        const std::string received = server.Requests().back();
        EXPECT_EQ(Head(received), c.head);
        EXPECT_EQ(received.substr(Head(received).size()), c.method == http::Request::GET ? "" : c.body);
    }
}

TEST(HttpClient, RequestTargetAndHost)
{
    TestServer server([](const std::string&) { return TestServer::Reply(TestServer::Ok("")); });
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    struct Case
    {
        std::string url;
        std::string path;
        std::string hostHeader;
        std::string firstLine;
        std::string host;
    };
    // A URL without a path, even one with only a query, is requested as "/". A path with a query
    // and a fragment is sent whole, and an upper-case scheme or none at all is accepted. A path in
    // the Request overrides the URL's path, and a caller's Host header, in any letter case,
    // replaces the generated one.
    const std::vector<Case> cases{
        {"http://" + authority, "", "", "GET / HTTP/1.1", authority},
        {"http://" + authority + "?q=1", "", "", "GET / HTTP/1.1", authority},
        {"HTTP://" + authority + "/a/b?q=1#frag", "", "", "GET /a/b?q=1#frag HTTP/1.1", authority},
        {authority + "/no-scheme", "", "", "GET /no-scheme HTTP/1.1", authority},
        {"http://" + authority + "/ignored", "/given", "", "GET /given HTTP/1.1", authority},
        {"http://" + authority + "/", "", "other.example", "GET / HTTP/1.1", "other.example"},
    };
    for (const Case& c : cases) {
        http::Request request(http::Request::GET, c.path.empty() ? nullptr : c.path.c_str());
        if (!c.hostHeader.empty()) {
            request.headers.emplace_back("hOsT", c.hostHeader);
        }
        const Result result = Exchange(c.url, request);
        ASSERT_TRUE(result.ok) << c.url << ": " << result.error;
        const std::string received = server.Requests().back();
        EXPECT_EQ(received.substr(0, received.find("\r\n")), c.firstLine) << c.url;
        // Both "\r\nHost: " and "\r\nhOsT: " are 8 characters, so hostAt + 8 lands on the value
        // either way.
        const size_t hostAt = received.find(c.hostHeader.empty() ? "\r\nHost: " : "\r\nhOsT: ");
        ASSERT_NE(hostAt, std::string::npos);
        EXPECT_EQ(received.substr(hostAt + 8, c.host.size() + 2), c.host + "\r\n") << c.url;
        // A second line starting "Host: " after the first would show a duplicate Host header.
        EXPECT_EQ(received.find("Host: ", hostAt + 8), std::string::npos) << "one Host line only";
    }
}

TEST(HttpClient, ResponseBodies)
{
    struct Case
    {
        std::string name;
        ServerReply reply;
        bool ok;
        std::string body;
        std::string errorPrefix;
    };
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const std::vector<Case> cases{
        {"content length", TestServer::Reply(TestServer::Ok("hello")), true, "hello", ""},
        {"chunked", TestServer::Reply(chunked), true, "abcde", ""},
        {"split writes", ServerReply{{"HTTP/1.1 200 O", "K\r\nContent-Len", "gth: 4\r\n\r\nab", "cd"}, 30},
         true, "abcd", ""},
        {"close delimited", TestServer::Reply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close"),
         true, "until close", ""},
        {"http/1.0 close delimited", TestServer::Reply("HTTP/1.0 200 OK\r\n\r\nold"), true, "old", ""},
        {"no body status", TestServer::Reply("HTTP/1.1 204 No Content\r\n\r\n"), true, "", ""},
        {"length cut short", TestServer::Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"), false,
         "", "Unable to read data"},
        {"chunked cut short",
         TestServer::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"), false, "",
         "Unable to read data"},
        {"closed before head", TestServer::Reply("HTTP/1.1 200 OK\r\nContent-"), false, "",
         "Unable to read data"},
        {"closed at once", ServerReply{}, false, "", "Unable to read data"},
        {"not http", TestServer::Reply("SSH-2.0-OpenSSH\r\n\r\n"), false, "", "Unable to parse response. "},
        {"broken chunk", TestServer::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
         false, "", "Unable to parse response. "},
        {"head too big", TestServer::Reply("HTTP/1.1 200 OK\r\nX: " + std::string(200000, 'x') + "\r\n\r\n"),
         false, "", "Unable to parse response. "},
    };
    for (const Case& c : cases) {
        TestServer server([&](const std::string&) { return c.reply; });
        const Result result = Exchange(server.Url("/"), http::Request(http::Request::GET, nullptr));
        EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.error;
        if (c.ok) {
            EXPECT_EQ(result.body, c.body) << c.name;
            EXPECT_EQ(result.error, "") << c.name;
        } else {
            EXPECT_EQ(result.error.substr(0, c.errorPrefix.size()), c.errorPrefix)
                << c.name << ": " << result.error;
        }
    }
}

TEST(HttpClient, ReadTimeout)
{
    struct Case
    {
        std::string name;
        ServerReply reply;
    };
    ServerReply silent;
    silent.end = ServerReply::End::Hang;
    ServerReply stalledBody = TestServer::Reply("HTTP/1.1 200 OK\r\n\r\npartial body");
    stalledBody.end = ServerReply::End::Hang;
    // Forty one-byte writes 200 ms apart take 8 s in all, while no single wait exceeds the 1 s
    // time-out. Failing within 4 s therefore shows the time-out bounds the whole read, not each
    // wait.
    ServerReply trickle{std::vector<std::string>(40, "x"), 200, ServerReply::End::Hang};
    trickle.chunks.insert(trickle.chunks.begin(), "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    const std::vector<Case> cases{
        {"silent", silent}, {"stalled close-delimited body", stalledBody}, {"trickle", trickle}};
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        // Each thread takes its case by value, so the server's reference capture points into that
        // thread's own copy. The three cases run at once so their one-second waits overlap.
        threads.emplace_back([c] {
            TestServer server([&](const std::string&) { return c.reply; });
            http::Request request(http::Request::GET, nullptr);
            request.timeout = 1;
            const auto started = std::chrono::steady_clock::now();
            const Result result = Exchange(server.Url("/"), request);
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_EQ(result.error, "Read timeout expired") << c.name;
            // A time-out of 1 s; load can only lengthen this.
            EXPECT_LT(took, std::chrono::seconds(4)) << c.name;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(HttpClient, ConnectFailures)
{
    // A port that was just free: nothing listens there.
    int closedPort = 0;
    {
        // The server is destroyed at the end of this block, leaving its port closed.
        TestServer server([](const std::string&) { return ServerReply{}; });
        closedPort = server.Port();
    }
    struct Case
    {
        std::string url;
        int timeout;
        std::string error;
    };
    // The scheme in the error is lower-cased ("Gopher" becomes "gopher"). The refused port is
    // tried both with and without a connect time-out, and an empty host fails at address lookup.
    const std::vector<Case> cases{
        {"ftp://127.0.0.1/x", 0, "Unsupported protocol: ftp"},
        {"Gopher://x", 0, "Unsupported protocol: gopher"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 0, "Unable to connect. Connection refused"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 2, "Unable to connect. Connection refused"},
        {"http://:80/", 0, "Unable to determine host address. "},
    };
    for (const Case& c : cases) {
        HttpClient client;
        EXPECT_FALSE(client.Connect(c.url.c_str(), c.timeout)) << c.url;
        EXPECT_FALSE(client.IsOpened());
        ASSERT_NE(client.GetErrorString(), nullptr);
        EXPECT_EQ(std::string(client.GetErrorString()).substr(0, c.error.size()), c.error) << c.url;
    }
}

TEST(HttpClient, ConnectTimeout)
{
    // A listener whose accept queue is full drops further connection attempts, so they time out.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), len), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    // Bind asked for port 0, so this reads back the port the system picked.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so these connections, never accepted, fill the queue without stalling the
        // test.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), len);
        fillers.push_back(filler);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    HttpClient client;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(url.c_str(), 1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(std::string(client.GetErrorString()), "Unable to connect. Connection timed out");
    for (int filler : fillers) {
        close(filler);
    }
    close(listener);
}

TEST(HttpClient, ConnectReplacesTheOpenConnection)
{
    TestServer server([](const std::string&) {
        ServerReply reply = TestServer::Reply(TestServer::Ok("one"));
        reply.end = ServerReply::End::KeepOpen;
        return reply;
    });
    HttpClient client;
    std::vector<unsigned char> body;
    HttpParserResponceVector response(body);
    // Query before any Connect fails with its own message and no network use.
    EXPECT_FALSE(client.Query(http::Request(http::Request::GET, "/"), response));
    EXPECT_EQ(std::string(client.GetErrorString()), "Connection not opened");

    ASSERT_TRUE(client.Connect(server.Url("/").c_str(), 0));
    EXPECT_EQ(client.GetErrorString(), nullptr);
    // Connecting again while open replaces the connection, and the two queries then share it
    // because the server keeps it open.
    ASSERT_TRUE(client.Connect(server.Url("/").c_str(), 0));
    http::Request request(http::Request::GET, "/first");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Query(request, response)) << client.GetErrorString();
        EXPECT_TRUE(client.IsOpened());
        EXPECT_EQ(std::string(body.begin(), body.end()), "one");
    }
    const std::string received = server.Requests().back();
    EXPECT_NE(received.find("GET /first HTTP/1.1\r\n"), std::string::npos);
    // A request sent on a connection opened with Connect asks for Keep-Alive.
    EXPECT_NE(received.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
    client.Close();
    // A second Close on a closed client has no effect.
    client.Close();
    EXPECT_FALSE(client.IsOpened());
}

TEST(HttpClient, WriteToAClosedConnectionFailsWithoutSignal)
{
    const Result result = PostIntoDroppedConnection(nullptr);
    EXPECT_FALSE(result.ok);
    // The first 19 characters are exactly "Unable to send data". The test would not get here at
    // all if the send raised a signal that ended the process.
    EXPECT_EQ(result.error.substr(0, 19), "Unable to send data") << result.error;
}

TEST(AsynchSocketCloser, ClosesQueuedDescriptors)
{
    // Polls up to 2000 times, 5 ms apart, about 10 s, then gives the condition one last look.
    const auto eventually = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 2000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return condition();
    };
    // fcntl with F_GETFD returns -1 once the descriptor is no longer open.
    const auto closed = [&](int fd) { return eventually([fd] { return fcntl(fd, F_GETFD) == -1; }); };
    // Lists the ids of this process's threads from /proc/self/task.
    const auto threads = [] {
        std::set<std::string> ids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(entry.path().filename());
        return ids;
    };
    const std::set<std::string> before = threads();
    AsynchSocketCloser closer;
    int first[2];
    int second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    closer.close(first[0]);
    closer.close(second[0]);
    EXPECT_TRUE(closed(first[0]));
    EXPECT_TRUE(closed(second[0]));
    // The worker ends once the queue is empty; a descriptor queued after that can only be closed by a new
    // one.
    ASSERT_TRUE(eventually([&] {
        const std::set<std::string> now = threads();
        // True once every current thread was already there before the closer was made, i.e. its
        // worker has ended.
        return std::includes(before.begin(), before.end(), now.begin(), now.end());
    }));
    closer.close(first[1]);
    EXPECT_TRUE(closed(first[1]));
    // The free function closesocket_asynch also hands its descriptor to an asynchronous closer.
    closesocket_asynch(second[1]);
    EXPECT_TRUE(closed(second[1]));
}

} // namespace
