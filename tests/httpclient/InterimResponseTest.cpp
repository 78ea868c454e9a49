// Interim (1xx) responses before the final one: skipped up to a bound, alike however the reads cut them; 101
// is not taken as an answer. The status line of a final head is alike however the reads cut it as well.
#include "HttpClient.h"
#include "HttpParser.h"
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

// What the parser makes of a reply read in pieces that end at these offsets when it goes on, as the client
// does, past each interim response: the final status code, status line and body, or the parse error. Each
// piece is a slice of one buffer, as the client reads it; the byte after it has not arrived yet and stands
// for another: a line feed, or a letter where a line feed is to come. A parser that looked past its piece
// would judge the head otherwise.
std::string ReadInPieces(const std::string& reply, std::vector<size_t> ends = {})
{
    std::vector<unsigned char> body;
    HttpParserResponceVector parser(body);
    std::string buffer = reply + '\0';
    ends.push_back(reply.size());
    size_t offset = 0;
    for (const size_t end : ends) {
        buffer[end] = reply[end] == '\n' ? 'x' : '\n';
        while (offset < end) {
            size_t consumed = 0;
            if (!parser.Process(buffer.data() + offset, end - offset, consumed)) {
                return "error: " + parser.GetError();
            }
            offset += consumed;
            if (parser.IsComplete()) {
                if (!parser.IsInterimResponse()) {
                    return std::to_string(parser.GetStatusCode()) + ", " + parser.GetStatusLine() + ", " +
                           std::string(body.begin(), body.end());
                }
                parser.Clear();
            }
        }
        buffer[end] = reply[end];
    }
    return "incomplete";
}

// The reply read whole, at every cut in two of a short reply (about a hundred spread over a long one) and at
// a fifth of those cuts in three.
void ExpectAtEveryCut(const std::string& reply, const std::string& result)
{
    EXPECT_EQ(ReadInPieces(reply), result);
    const size_t step = 1 + reply.size() / 100;
    for (size_t cut = step; cut < reply.size(); cut += step) {
        EXPECT_EQ(ReadInPieces(reply, {cut}), result) << "cut at " << cut;
        if (cut % (5 * step) != 0) {
            continue;
        }
        for (size_t second = cut + 5 * step; second < reply.size(); second += 5 * step) {
            EXPECT_EQ(ReadInPieces(reply, {cut, second}), result) << "cut at " << cut << " and " << second;
        }
    }
}

TEST(InterimResponses, SameResultWhereverTheReadsCutTheHead)
{
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string read = "200, HTTP/1.1 200 OK, ok";
    const std::string malformed = "error: invalid character in header";
    const std::string tooLong = "error: too many header bytes seen; overflow detected";
    struct Case
    {
        std::string name;
        std::string head;
        std::string result;
    };
    // A line with no name and colon fails an interim head as it fails the final one; what follows the colon,
    // or a line led by white space, is read past.
    const std::vector<Case> cases{
        {"a line without a colon", "HTTP/1.1 103 X\r\nNoColonHere\r\n\r\n", malformed},
        {"a line without a colon, bare line feeds", "HTTP/1.1 103 X\nNoColonHere\n\n", malformed},
        {"a line without a colon after a field", "HTTP/1.1 103 X\r\nLink: </a>\r\nNoColonHere\r\n\r\n",
         malformed},
        {"a name with a character no name has", "HTTP/1.1 103 X\r\nBad(Name): v\r\n\r\n", malformed},
        {"an empty name", "HTTP/1.1 100 Continue\r\n: v\r\n\r\n", malformed},
        {"a folded value", "HTTP/1.1 103 X\r\nLink: </a>;\r\n\trel=preload\r\n\r\n", read},
        {"a line led by a blank first", "HTTP/1.1 103 X\r\n folded\r\n\r\n", read},
        {"lengths that cannot both hold", "HTTP/1.1 100 Continue\nContent-Length: 1\nContent-Length: x\n\n",
         read},
        {"no reason phrase and no field", "HTTP/1.1 100\r\n\r\n", read},
        {"a name over the bound", "HTTP/1.1 103 X\r\nX-" + std::string(84 * 1024, 'a') + ": v\r\n\r\n",
         tooLong},
        {"a value over the bound", "HTTP/1.1 103 X\r\nLink: " + std::string(84 * 1024, 'a') + "\r\n\r\n",
         tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAtEveryCut(c.head + final, c.result);
    }
}

// The status line ends where http-parser ends it, at the first CR or LF; the byte after a CR, whatever it is,
// http-parser takes for the line feed.
TEST(FinalResponses, StatusLineIsAlikeWhereverTheReadsCutIt)
{
    struct Case
    {
        std::string name;
        std::string reply;
        std::string result;
    };
    const std::vector<Case> cases{
        {"CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "200, HTTP/1.1 200 OK, ok"},
        {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "200, HTTP/1.1 200 OK, ok"},
        {"an empty reason phrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", "200, HTTP/1.1 200 , ok"},
        {"CR then a tab", "HTTP/1.1 200 OK\r\tContent-Length: 2\r\n\r\nok", "200, HTTP/1.1 200 OK, ok"},
        {"CR then a tab, no reason phrase", "HTTP/1.1 204\r\ta: b\r\n\r\n", "204, HTTP/1.1 204, "},
        {"CR then a letter", "HTTP/1.1 200 OK\rXContent-Length: 2\r\n\r\nok", "200, HTTP/1.1 200 OK, ok"},
        // No line feed in the head at all; the next reply follows it.
        {"CR then a tab, at the end of the head too",
         "HTTP/1.1 204 No Content\r\t\r\tHTTP/1.1 200 OK\r\n\r\n", "204, HTTP/1.1 204 No Content, "},
        // The CR after the first is taken for its line feed, and the line feed then ends the head.
        {"CR CR LF", "HTTP/1.1 304 Not Modified\r\r\nContent-Length: 2\r\n\r\n",
         "304, HTTP/1.1 304 Not Modified, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAtEveryCut(c.reply, c.result);
    }
}

// A byte that http-parser refuses in a header field name of the final head fails an interim head too, and
// only such a byte.
TEST(InterimResponses, FieldNamesAreJudgedAsInTheFinalHead)
{
    const std::string startLine = "HTTP/1.1 200 OK\r\n";
    const std::string rest = "Content-Length: 2\r\n\r\nok";
    for (int byte = 0; byte < 256; ++byte) {
        const std::string line = "X-" + std::string(1, static_cast<char>(byte)) + "Y: v\r\n";
        const std::string inFinal = ReadInPieces(startLine + line + rest);
        const std::string inInterim = ReadInPieces("HTTP/1.1 103 X\r\n" + line + "\r\n" + startLine + rest);
        EXPECT_EQ(inInterim, inFinal) << "byte " << byte;
    }
}

TEST(InterimResponses, AMalformedHeadStaysFailed)
{
    const std::string head = "HTTP/1.1 103 X\r\n(a: v\r\n\r\n";
    const size_t fault = head.find('(') + 1;
    HttpParserResponce parser;
    size_t consumed = 0;
    EXPECT_FALSE(parser.Process(head.data(), fault, consumed));
    EXPECT_FALSE(parser.Process(head.data() + fault, head.size() - fault, consumed));
    EXPECT_FALSE(parser.IsComplete());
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
