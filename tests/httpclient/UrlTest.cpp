/*
 * Unit tests for the request parser's static helpers for URLs, start lines, queries, cookies and
 * domains, and for the buffer-routing base class, mostly as tables of inputs and expected outputs.
 * Outputs are pre-filled with stale values, so each case also shows whether a helper overwrites or
 * appends. The last tests feed a whole request one byte at a time and check that part lengths too
 * large for an int are refused.
 */
#include "HttpBuffer.h"
#include "HttpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = HttpParserReqest::Args;

TEST(GetUrlHost, SplitsSchemeAndAuthority)
{
    struct Case
    {
        std::string url, scheme, host;
    };
    // The host runs to the first slash, '#' or end of text. A '?' before any slash stays in the
    // host, as the fourth case shows. The scheme is lower-cased, but the host keeps its case, port
    // and user part.
    const std::vector<Case> cases{
        {"https://host:8443/path?x", "https", "host:8443"},
        {"host/path", "", "host"},
        {"HTTP://Host#frag", "http", "Host"},
        {"http://host?q=/x", "http", "host?q="},
        {"http://user@host:1?a#b", "http", "user@host:1"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Outputs start as "old", so an empty expected value proves the helper overwrites them,
        // even for empty input.
        std::string host = "old";
        std::string scheme = "old";
        EXPECT_TRUE(HttpParserReqest::GetUrlHost(c.url, host, &scheme));
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        // A null scheme pointer is accepted as well.
        EXPECT_TRUE(HttpParserReqest::GetUrlHost(c.url, host, nullptr));
    }
}

TEST(ParseUrl, SplitsAllParts)
{
    struct Case
    {
        std::string url, host;
        int port;
        std::string scheme, path;
    };
    // Unlike GetUrlHost, ParseUrl lower-cases the host and splits off the port, which is 0 when
    // absent. Query and fragment are kept in the path, and an oversized port is clamped to
    // INT_MAX, 2147483647.
    const std::vector<Case> cases{
        {"HTTP://Some.Host:8080/a/b?c#d", "some.host", 8080, "http", "/a/b?c#d"},
        {"host", "host", 0, "", ""},
        {"host?q", "host", 0, "", "?q"},
        {"x://h:99999999999/", "h", 2147483647, "x", "/"},
    };
    for (const Case& c : cases) {
        std::string host, scheme, path;
        int port = -1;
        EXPECT_TRUE(HttpParserReqest::ParseUrl(c.url, &host, &port, &scheme, &path));
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
    // Every output pointer may be null.
    EXPECT_TRUE(HttpParserReqest::ParseUrl("h:1", nullptr, nullptr, nullptr, nullptr));
}

TEST(ParseReqStartLine, SplitsMethodTargetAndQuery)
{
    std::string method, path;
    Args args{{"stale", ""}};
    ASSERT_TRUE(HttpParserReqest::ParseReqStartLine("GET /p?q=1#f HTTP/1.1", &method, &path, &args));
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(path, "/p");
    // The fragment is dropped, the query moves into args, and the stale entry is gone.
    EXPECT_EQ(args, (Args{{"q", "1"}}));

    ASSERT_TRUE(HttpParserReqest::ParseReqStartLine("POST /a%20b HTTP/1.1", &method, &path, &args));
    // The start-line path keeps its percent escapes, unlike ParseUrlPath below.
    EXPECT_EQ(path, "/a%20b");
    EXPECT_TRUE(args.empty());

    // method is cleared first to show that a line without a version still fills method before the
    // call returns false.
    method.clear();
    EXPECT_FALSE(HttpParserReqest::ParseReqStartLine("GET /only", &method, &path, &args));
    EXPECT_EQ(method, "GET");
    EXPECT_FALSE(HttpParserReqest::ParseReqStartLine("GET", &method, nullptr, nullptr));
}

TEST(ParseUrlPath, DecodesAndTrimsLeadingSlashes)
{
    struct Case
    {
        std::string target, path;
        Args args;
    };
    // Leading slashes or backslashes are trimmed, and only slashes give "/". Backslashes become
    // slashes and escapes are decoded. A '#' ends the target before any later '?', so the fourth
    // case has no args.
    const std::vector<Case> cases{
        {"/a%20b/c?x=1&y", "a b/c", {{"x", "1"}, {"y", ""}}},
        {"//", "/", {}},
        {"/", "/", {}},
        {"\\\\x\\y#frag?no", "x/y", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        std::string path;
        Args args{{"stale", ""}};
        EXPECT_TRUE(HttpParserReqest::ParseUrlPath(c.target, &path, &args));
        EXPECT_EQ(path, c.path) << c.target;
        EXPECT_EQ(args, c.args) << c.target;
    }
}

TEST(ParseReqQueryArgs, KeepsEmptyPieces)
{
    Args args;
    // Splits on '&', keeps empty pieces as empty names, decodes values, and replaces args rather
    // than appending. For example, "a&" gives two entries and "" gives none.
    HttpParserReqest::ParseReqQueryArgs("a=1&&b=%41", args);
    EXPECT_EQ(args, (Args{{"a", "1"}, {"", ""}, {"b", "A"}}));
    HttpParserReqest::ParseReqQueryArgs("a&", args);
    EXPECT_EQ(args, (Args{{"a", ""}, {"", ""}}));
    HttpParserReqest::ParseReqQueryArgs("", args);
    EXPECT_TRUE(args.empty());
}

TEST(DeNormalizeUrlString, DecodesPercentEscapes)
{
    // As the cases show: "%%" yields one '%', an escape with an invalid first digit is dropped,
    // "%4" and "%4z" both decode to '@', and a trailing '%' is dropped. A decoded zero byte ends
    // the text, and '+' stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a%2Fb", "a/b"}, {"100%%", "100%"}, {"%zz", ""},   {"%4", "@"},    {"a%00b", "a"},
        {"ab%", "ab"},    {"a+b", "a+b"},    {"%zzA", "A"}, {"%4z!", "@!"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        HttpParser::DeNormalizeUrlString(text);
        EXPECT_EQ(text, expected) << input;
    }
}

TEST(Cookies, ParseAndLookup)
{
    Args cookies{{"stale", ""}};
    // Names and values are trimmed of spaces and the stale entry is replaced. The five pieces give
    // four entries.
    HttpParserReqest::ParseCookies("a=1; b = 2 ;c; =; d= ", cookies);
    EXPECT_EQ(cookies, (Args{{"a", "1"}, {"b", "2"}, {"", ""}, {"d", ""}}));

    Args found{{"kept", ""}};
    // Without a cookie header the call returns false and leaves found as it was.
    EXPECT_FALSE(HttpParserReqest::GetCookies({{"Host", "x"}}, found));
    EXPECT_EQ(found, (Args{{"kept", ""}}));
    // A lower-case header name matches, and the old entry is replaced.
    EXPECT_TRUE(HttpParserReqest::GetCookies({{"cookie", "s=v"}}, found));
    EXPECT_EQ(found, (Args{{"s", "v"}}));
}

TEST(CheckDomainValidCharacters, AllowsTheDomainAlphabet)
{
    // Lower-case letters, digits, '-', '_' and '.' pass, as does the empty string. A space, this
    // mixed-case word and a null pointer fail.
    EXPECT_TRUE(HttpParserReqest::CheckDomainValidCharacters("node-7_a.b"));
    EXPECT_TRUE(HttpParserReqest::CheckDomainValidCharacters(""));
    EXPECT_FALSE(HttpParserReqest::CheckDomainValidCharacters("a b"));
    EXPECT_FALSE(HttpParserReqest::CheckDomainValidCharacters("Intel"));
    EXPECT_FALSE(HttpParserReqest::CheckDomainValidCharacters(nullptr));
}

TEST(HttpParserReqest, ParsesARequest)
{
    HttpParserReqest parser;
    const std::string bytes = "POST /api/v2/x?y=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}";
    size_t consumed = 0;
    // Feeding one byte per call checks that the parser keeps its state across calls and accepts
    // every single byte.
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_TRUE(parser.Process(bytes.data() + i, 1, consumed));
    }
    EXPECT_TRUE(parser.IsComplete());
    EXPECT_EQ(parser.GetMethod(), "POST");
    EXPECT_EQ(parser.GetUrl(), "/api/v2/x?y=1");
    EXPECT_EQ(parser.GetStartLine(), "POST /api/v2/x?y=1 HTTP/1.1");
    // The body size counts the two bytes after the blank line.
    EXPECT_EQ(parser.GetCleanBodySize(), 2);
    // Clear resets the URL and start line for the next request.
    parser.Clear();
    EXPECT_EQ(parser.GetUrl(), "");
    EXPECT_EQ(parser.GetStartLine(), "");
}

TEST(HttpParserBufBase, RoutesBodyByMode)
{
    HttpBuffer body;
    HttpBuffer head;
    // In raw mode the undecoded body goes to body, decoded body bytes are dropped, and headers go
    // to head.
    HttpParserBufBase raw(HttpParserBufBase::UseRawBody(), body, &head);
    raw.BaseOnBody("x", 1);
    raw.BaseOnRawBody("raw", 3);
    raw.BaseOnHeaders("H", 1);
    EXPECT_EQ(std::string(body.begin(), body.end()), "raw");
    EXPECT_EQ(std::string(head.begin(), head.end()), "H");

    HttpBuffer clean;
    // In decoded mode with no head buffer, only decoded body bytes are kept.
    HttpParserBufBase decoded(clean, nullptr);
    decoded.BaseOnRawBody("raw", 3);
    decoded.BaseOnBody("body", 4);
    decoded.BaseOnHeaders("ignored", 7);
    EXPECT_EQ(std::string(clean.begin(), clean.end()), "body");
    // BaseClear empties the buffers each object was given.
    decoded.BaseClear();
    raw.BaseClear();
    EXPECT_EQ(clean.size(), 0);
    EXPECT_EQ(head.size(), 0);
}

TEST(HttpParserBufBase, PartLongerThanAnIntStopsTheParser)
{
    // Cut to an int, this length would read as 3.
    const size_t wrapsToThree = (size_t{1} << 32) + 3;
    HttpBuffer body;
    HttpBuffer head;
    HttpParserBufBase raw(HttpParserBufBase::UseRawBody(), body, &head);
    EXPECT_NE(raw.BaseOnRawBody("abc", wrapsToThree), 0);
    EXPECT_NE(raw.BaseOnHeaders("abc", wrapsToThree), 0);
    HttpParserBufBase decoded(body, nullptr);
    EXPECT_NE(decoded.BaseOnBody("abc", wrapsToThree), 0);
    EXPECT_EQ(body.size(), 0);
    EXPECT_EQ(head.size(), 0);
}

} // namespace
