/*
 * Exercises response parsing through Parse, which feeds a byte string to a CollectingParser whole
 * or in fixed-size pieces and copies everything the parser exposes into a Parsed record. The
 * parameterized suite checks that any piece size gives the same result as one call. The plain
 * tests cover where a message ends, header lookup and replacement, connection and keep-alive
 * rules, rejection of malformed input, reuse after Clear, and the static chunked-body and
 * substring helpers.
 */
#include "CollectingParser.h"
#include "HttpBuffer.h"
#include "HttpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Snapshot taken after Parse stops; ok and error come from a failed Process call, and the other
// fields are read from the parser whether or not it failed.
struct Parsed
{
    bool ok = true;
    // Total bytes the parser accepted, which is less than the input when the message ends before
    // it.
    size_t consumed = 0;
    bool complete = false;
    int status = 0;
    std::string statusLine;
    std::string body;
    std::string rawHead;
    std::string rawBody;
    HttpParser::Headers headers;
    // The chunked test expects -1 here when the response carries no Content-Length.
    int contentLen = 0;
    int cleanBodySize = 0;
    std::string error;
};

// Feeds the bytes in pieces of the given size (0: all at once).
Parsed Parse(const std::string& bytes, size_t piece = 0)
{
    // The parser fills all three buffers: the decoded body, the body bytes as received, and the
    // head without its closing blank line.
    std::vector<unsigned char> body;
    HttpBuffer rawBody;
    HttpBuffer head;
    CollectingParser parser(body, rawBody, head);
    parser.Clear();
    Parsed result;
    size_t offset = 0;
    // Stops once the parser reports a whole message, so bytes after it are never offered.
    while (offset < bytes.size() && !parser.IsComplete()) {
        // With piece 7 and the 43-byte kHello this yields six pieces of 7 and a last piece of 1.
        const size_t n = piece == 0 ? bytes.size() - offset : std::min(piece, bytes.size() - offset);
        size_t consumed = 0;
        if (!parser.Process(bytes.data() + offset, n, consumed)) {
            result.ok = false;
            result.error = parser.GetError();
            break;
        }
        offset += consumed;
        // A short take means the parser stopped inside this piece, for example at the end of the
        // message, so feeding the rest would be wrong.
        if (consumed < n) {
            break;
        }
    }
    result.consumed = offset;
    result.complete = parser.IsComplete();
    result.status = parser.GetStatusCode();
    result.statusLine = parser.GetStatusLine();
    result.body.assign(body.begin(), body.end());
    result.rawHead.assign(head.begin(), head.end());
    result.rawBody.assign(rawBody.begin(), rawBody.end());
    result.headers = parser.GetHeaders();
    result.contentLen = parser.GetContentLen();
    result.cleanBodySize = parser.GetCleanBodySize();
    return result;
}

// 43 bytes; the blank line ending the head ends at byte 38 and the 5 body bytes follow.
const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// Two chunks, one with an extension, then a trailer field after the zero-size chunk.
const std::string kChunked = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
                             "5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nTrailer: t\r\n\r\n";

class ParserSplits : public testing::TestWithParam<size_t>
{};

// The result must not depend on the piece size the parameter selects.
TEST_P(ParserSplits, ContentLengthResponse)
{
    const Parsed parsed = Parse(kHello, GetParam());
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.consumed, kHello.size());
    EXPECT_EQ(parsed.status, 200);
    EXPECT_EQ(parsed.contentLen, 5);
    EXPECT_EQ(parsed.cleanBodySize, 5);
    EXPECT_EQ(parsed.body, "hello");
    EXPECT_EQ(parsed.statusLine, "HTTP/1.1 200 OK");
    // The raw head keeps each line's CRLF but not the blank line, while the status line is
    // returned without its CRLF.
    EXPECT_EQ(parsed.rawHead, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n");
    EXPECT_EQ(parsed.rawBody, "hello");
}

TEST_P(ParserSplits, ChunkedResponse)
{
    const Parsed parsed = Parse(kChunked, GetParam());
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.status, 201);
    EXPECT_EQ(parsed.body, "hello!");
    EXPECT_EQ(parsed.cleanBodySize, 6);
    EXPECT_EQ(parsed.contentLen, -1);
    // The raw body keeps the chunk framing, extension and trailer byte for byte, while the decoded
    // body holds only the chunk data.
    EXPECT_EQ(parsed.rawBody, "5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nTrailer: t\r\n\r\n");
    // Trailer fields are appended after the head's fields, so the trailer is the last entry.
    EXPECT_EQ(parsed.headers.back(), (std::pair<std::string, std::string>("Trailer", "t")));
    EXPECT_EQ(parsed.statusLine, "HTTP/1.1 201 Created");
}

// Piece 1 feeds byte by byte, 2 and 7 split CRLF pairs at different offsets, and 38 ends the first
// piece exactly at kHello's blank line.
INSTANTIATE_TEST_SUITE_P(Pieces, ParserSplits, testing::Values(0, 1, 2, 7, 38));

TEST(HttpParser, BodylessHeadHasNoRawBody)
{
    // A head with no length and no body completes at its blank line, even when fed one byte at a
    // time.
    const Parsed parsed = Parse("HTTP/1.1 204 No Content\r\n\r\n", 1);
    EXPECT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.rawHead, "HTTP/1.1 204 No Content\r\n");
    EXPECT_EQ(parsed.statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(parsed.rawBody, "");
}

TEST(HttpParser, StopsAtTheEndOfTheMessage)
{
    // A second response follows the first, and only the first is consumed.
    const Parsed parsed = Parse(kHello + "HTTP/1.1 500 Next\r\n\r\n");
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.consumed, kHello.size());
    EXPECT_EQ(parsed.status, 200);
}

TEST(HttpParser, EmptyHeaderValueGetsItsOwnEntry)
{
    const Parsed parsed = Parse("HTTP/1.1 200 OK\r\nX-Empty:\r\nContent-Length: 5\r\n\r\nhello", 3);
    const HttpParser::Headers expected{{"X-Empty", ""}, {"Content-Length", "5"}};
    EXPECT_EQ(parsed.headers, expected);
}

// GetHeader matches names without regard to case, takes the first match, and leaves the output
// alone when nothing matches. SetHeader replaces the first match in place and appends when there
// is none.
TEST(HttpParser, HeaderLookupIgnoresCaseAndTakesTheFirst)
{
    const HttpParser::Headers headers{{"X-Dup", "one"}, {"x-dup", "two"}, {"Content-Length", "abc"}};
    std::string value;
    EXPECT_TRUE(HttpParser::GetHeader(headers, "X-DUP", value));
    EXPECT_EQ(value, "one");
    value = "untouched";
    EXPECT_FALSE(HttpParser::GetHeader(headers, "Missing", value));
    EXPECT_EQ(value, "untouched");

    HttpParser::Headers changed = headers;
    HttpParser::SetHeader(changed, "x-DUP", "three");
    HttpParser::SetHeader(changed, "New", "four");
    EXPECT_EQ(changed.front().second, "three");
    EXPECT_EQ(changed.back(), (std::pair<std::string, std::string>("New", "four")));
}

// HTTP/1.0 closes unless it is told to keep alive, and HTTP/1.1 stays open unless it is told to
// close.
TEST(HttpParser, ConnectionClose)
{
    struct Case
    {
        std::string head;
        bool close;
    };
    const std::vector<Case> cases{
        {"HTTP/1.0 200 OK\r\n", true},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n", false},
        {"HTTP/1.1 200 OK\r\n", false},
        {"HTTP/1.1 200 OK\r\nConnection: Close\r\n", true},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> body;
        HttpParserResponceVector parser(body);
        size_t consumed = 0;
        const std::string bytes = c.head + "Content-Length: 0\r\n\r\n";
        ASSERT_TRUE(parser.Process(bytes.data(), bytes.size(), consumed));
        EXPECT_EQ(parser.IsConectionClose(), c.close) << c.head;
    }
}

// The timeout is found in any order and with spaces around '='; a negative value, a missing value
// or an absent header all give 0.
TEST(HttpParser, KeepAliveTime)
{
    const std::vector<std::pair<std::string, int>> cases{
        {"Keep-Alive: timeout=5, max=100\r\n", 5},
        {"Keep-Alive: max=100 , timeout = 7\r\n", 7},
        {"Keep-Alive: timeout=-3\r\n", 0},
        {"Keep-Alive: timeout\r\n", 0},
        {"", 0},
    };
    for (const auto& [header, seconds] : cases) {
        HttpParserResponce parser;
        size_t consumed = 0;
        const std::string bytes = "HTTP/1.1 200 OK\r\n" + header + "Content-Length: 0\r\n\r\n";
        ASSERT_TRUE(parser.Process(bytes.data(), bytes.size(), consumed));
        EXPECT_EQ(parser.GetKeepAliveTime(), seconds) << header;
    }
}

TEST(HttpParser, RejectsWhatIsNotHttp)
{
    // Wrong protocol name, a non-digit status, a non-numeric length, a bad chunk size line, a 100
    // KiB header line, and two conflicting Content-Length values.
    const std::vector<std::string> inputs{
        "HTTX/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
    };
    for (const std::string& input : inputs) {
        // Each input is fed both whole and byte by byte, so the rejection does not depend on where
        // the input is split.
        for (size_t piece : {size_t{0}, size_t{1}}) {
            const Parsed parsed = Parse(input, piece);
            EXPECT_FALSE(parsed.ok) << input.substr(0, 60);
            EXPECT_FALSE(parsed.error.empty());
            EXPECT_FALSE(parsed.complete);
        }
    }
}

TEST(HttpParser, ClearStartsANewMessage)
{
    std::vector<unsigned char> body;
    HttpParserResponceVector parser(body);
    size_t consumed = 0;
    ASSERT_TRUE(parser.Process(kHello.data(), kHello.size(), consumed));
    // After a complete message the parser takes no more bytes until Clear.
    EXPECT_TRUE(parser.Process(kHello.data(), kHello.size(), consumed));
    EXPECT_EQ(consumed, 0u);
    // Clear also empties the body vector the parser was built with.
    parser.Clear();
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(parser.IsHeadersComplete());
    const std::string next = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(parser.Process(next.data(), next.size(), consumed));
    EXPECT_EQ(parser.GetStatusCode(), 404);
    EXPECT_EQ(parser.GetStatusLine(), "HTTP/1.1 404 Not Found");
}

TEST(HttpParser, CorrectChunkedBody)
{
    struct Case
    {
        std::string raw;
        bool ok;
        std::string result;
    };
    const std::vector<Case> cases{
        {"5\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"5;ext=1\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"2\r\n\r\n\r\n3\nabc\n0\n\n", true, "\r\nabc"},
        {"xyz\r\nhello\r\n", true, ""},
        {"5\r\nhello\r\n", false, ""},
        {"5\r\nhello", false, ""},
        {"5\r\nhel", false, ""},
        {"5", false, ""},
        {"ffffffffffffffffff\r\nab\r\n", true, ""},
        {"fffffffffffffff\r\nab\r\n", false, ""},
    };
    for (const Case& c : cases) {
        HttpBuffer body;
        body.assign(c.raw.data(), static_cast<int>(c.raw.size()));
        // Decoding happens in place only when transfer-encoding names chunked, whatever the case.
        // When it fails, the buffer keeps its raw bytes, as the truncated cases check.
        EXPECT_EQ(HttpParser::CorrectChunkedBody({{"transfer-encoding", "Chunked"}}, body), c.ok) << c.raw;
        EXPECT_EQ(std::string(body.begin(), body.end()), c.ok ? c.result : c.raw) << c.raw;
    }
    // Without chunked transfer-encoding the body is left as it is, and the call succeeds.
    HttpBuffer plain;
    plain.assign("5\r\nhello", 8);
    EXPECT_TRUE(HttpParser::CorrectChunkedBody({{"Content-Length", "8"}}, plain));
    EXPECT_EQ(plain.size(), 8);
}

TEST(HttpParser, SubstringIgnoresCase)
{
    // The match ignores case, an empty needle is found in any string including an empty one, and a
    // needle longer than the haystack never matches.
    EXPECT_TRUE(HttpParser::IsSubstringInString("gzip, Chunked", "chunked"));
    EXPECT_TRUE(HttpParser::IsSubstringInString("abc", ""));
    EXPECT_TRUE(HttpParser::IsSubstringInString("", ""));
    EXPECT_FALSE(HttpParser::IsSubstringInString("ab", "abc"));
    EXPECT_FALSE(HttpParser::IsSubstringInString("chunke", "chunked"));
}

} // namespace
