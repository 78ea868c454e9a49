// HTTP message parsers over http-parser: the response kinds, the request kind, URL and cookie helpers.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <utility>
#include <vector>

struct http_parser;
struct http_parser_settings;

namespace http {
class Buffer;
}

class HttpParser
{
public:
    using Headers = std::list<std::pair<std::string, std::string>>;

    explicit HttpParser(bool isRequest);
    virtual ~HttpParser();
    HttpParser(const HttpParser&) = delete;
    HttpParser& operator=(const HttpParser&) = delete;

    bool Process(const char* data, size_t len, size_t& consumed);

    bool IsComplete() const { return complete; }
    bool IsHeadersComplete() const { return headersComplete; }
    int GetCleanBodySize() const { return cleanBodySize; }
    int GetHttpVersionMajor() const;
    int GetHttpVersionMinor() const;
    std::string GetError() const;
    const Headers& GetHeaders() const { return headers; }
    bool GetHeader(const char* name, std::string& value) const;
    int GetContentLen() const;
    bool IsChunked() const;
    bool IsConectionClose() const;
    // A response that precedes the final one: 1xx other than 101.
    bool IsInterimResponse() const;

    static bool GetHeader(const Headers& headers, const char* name, std::string& value,
                          Headers::const_iterator* position = nullptr);
    static void SetHeader(Headers& headers, const char* name, const std::string& value);
    static bool IsChunked(const Headers& headers);
    static bool IsSubstringInString(const std::string& text, const std::string& part);
    static bool CorrectChunkedBody(const Headers& headers, http::Buffer& body);
    static void DeNormalizeUrlString(std::string& text);

    virtual void Clear();

protected:
    virtual int OnMessageBegin();
    virtual int OnMessageComplete();
    virtual int OnHeaderField(const char* data, size_t len);
    virtual int OnHeaderValue(const char* data, size_t len);
    virtual int OnHeadersComplete();
    virtual int OnBody(const char* data, size_t len);
    virtual int OnResStartLine(const char* data, size_t len);
    virtual int OnReqStartLine(const char* data, size_t len);
    virtual int OnHeaders(const char* data, size_t len);
    virtual int OnUrl(const char* data, size_t len);
    virtual int OnRawBody(const char* data, size_t len);

    const http_parser* State() const { return parser; }

private:
    static int OnMessageBegin_(http_parser* p);
    static int OnMessageComplete_(http_parser* p);
    static int OnStatus_(http_parser* p, const char* data, size_t len);
    static int OnUrl_(http_parser* p, const char* data, size_t len);
    static int OnHeaderField_(http_parser* p, const char* data, size_t len);
    static int OnHeaderValue_(http_parser* p, const char* data, size_t len);
    static int OnHeadersComplete_(http_parser* p);
    static int OnBody_(http_parser* p, const char* data, size_t len);

    int OnBodyX(const char* data, size_t len);
    int DeliverStartLine(const char* upTo);
    int DeliverHead();
    // A response whose head is all of it whatever its headers announce (RFC 9112 section 6.3).
    bool IsBodilessResponse() const;
    bool SkipInterimHead(const char* data, size_t len, size_t& consumed);
    int StartLine(const char* line, size_t len);
    void FlushHeader();

    bool isRequest;
    http_parser* parser;
    http_parser_settings* settings;
    int lastErrno;
    bool complete = false;
    bool headersComplete = false;
    Headers headers;
    std::string curField;
    std::string curValue;
    bool valueSeen = false;
    int cleanBodySize = 0;

    // http-parser reports neither the start line, the raw head nor where the raw body begins; they are
    // reconstructed from the bytes of the current pass and the head bytes of the earlier passes.
    const char* passStart = nullptr;
    size_t passLen = 0;
    std::string rawHead;
    bool startLineDelivered = false;
    bool badStartLine = false;
    long long messageOffset = 0;
    long long rawBodyOffset = -1;

    // The head of an interim response is read past from the end of its status line to its blank line; of each
    // line only the form of a header field is checked: a name, then a colon.
    enum class InterimLine
    {
        Start,
        Name,
        Rest,
    };
    bool skippingInterimHead = false;
    InterimLine interimLine = InterimLine::Rest;
};

class HttpParserResponce : public HttpParser
{
public:
    HttpParserResponce();

    int GetStatusCode() const;
    int GetKeepAliveTime() const;
    const std::string& GetStatusLine() const { return statusLine; }

    void Clear() override;

protected:
    int OnResStartLine(const char* data, size_t len) override;

private:
    std::string statusLine;
};

// The response kind that collects the decoded body into a byte vector owned by the caller.
class HttpParserResponceVector : public HttpParserResponce
{
public:
    explicit HttpParserResponceVector(std::vector<unsigned char>& body);

    void Clear() override;

protected:
    int OnBody(const char* data, size_t len) override;

private:
    std::vector<unsigned char>* body;
};

class HttpParserReqest : public HttpParser
{
public:
    using Args = Headers;

    HttpParserReqest();

    std::string GetMethod() const;
    const std::string& GetUrl() const { return url; }
    const std::string& GetStartLine() const { return startLine; }

    void Clear() override;

    static bool GetUrlHost(const std::string& url, std::string& host, std::string* scheme);
    static bool ParseUrl(const std::string& url, std::string* host, int* port, std::string* scheme,
                         std::string* path);
    static bool ParseReqStartLine(const std::string& line, std::string* method, std::string* path,
                                  Args* args);
    static bool ParseUrlPath(const std::string& target, std::string* path, Args* args);
    static void ParseReqQueryArgs(const std::string& query, Args& args);
    static bool CheckDomainValidCharacters(const char* text);
    static bool GetCookies(const Headers& headers, Args& cookies);
    static void ParseCookies(const std::string& text, Args& cookies);

protected:
    int OnReqStartLine(const char* data, size_t len) override;
    int OnUrl(const char* data, size_t len) override;

private:
    std::string url;
    std::string startLine;
};

// Copies the raw head and the body of a message into caller-owned buffers; a parser kind that also
// derives from it forwards its hooks here.
class HttpParserBufBase
{
public:
    struct UseRawBody
    {};

    HttpParserBufBase(http::Buffer& body, http::Buffer* headers);
    HttpParserBufBase(UseRawBody, http::Buffer& body, http::Buffer* headers);

    int BaseOnHeaders(const char* data, size_t len);
    int BaseOnBody(const char* data, size_t len);
    int BaseOnRawBody(const char* data, size_t len);
    void BaseClear();

private:
    // 0 once appended; 1 (a callback error) when the buffer cannot hold the part.
    static int AppendPart(http::Buffer& buffer, const char* data, size_t len);

    bool useRawBody;
    http::Buffer* body;
    http::Buffer* headers;
};
