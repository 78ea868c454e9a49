/*
 * Parses one HTTP message at a time over http-parser, whose C callbacks reach this object through
 * parser->data and call virtual hooks that subclasses override to collect the start line, URL, raw
 * head and body. Process feeds bytes in passes. Callbacks pause the parser to end a pass, and
 * Process resumes it at once, so each pass's bytes are known through passStart and passLen. From
 * those bytes and rawHead the code rebuilds the start line, the raw head and the offset where the
 * raw body begins. The head of an interim response is scanned byte by byte here rather than by
 * http-parser. Clear must be called before parsing the next message, since Process stops once one
 * is complete. Static helpers handle header lists, chunked bodies, percent-decoding, URLs, query
 * strings and cookies.
 */
#include "HttpParser.h"

#include "HttpBuffer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <stdexcept>
#include <strings.h>

#include <http_parser.h>

namespace {

// http-parser refuses heads above this size, so a head never needs more bytes to be found.
constexpr size_t kMaxHeadScan = 96 * 1024;

// strtoll reads leading digits and stops at the first other character, so "12abc" gives 12 and
// non-numeric text gives 0; values beyond int are clamped, so "99999999999" gives INT_MAX.
int ReadInt(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    // Only spaces are trimmed, not tabs: "  ab  " gives first 2 and last 3, so substr(2, 2) is
    // "ab"; an all-space string gives an empty one.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Trims every std::isspace character from both ends; the cast to unsigned char keeps bytes above
// 127 from being passed as negative values.
std::string TrimWhiteSpace(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// Gives -1 for any character that is not a hex digit, which callers use to detect a malformed
// escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Skips one line end (CR LF, LF or a lone CR) and nothing more: chunk data may itself begin with CR or LF.
const char* SkipLineEnd(const char* p, const char* end)
{
    if (p < end && *p == '\r') {
        ++p;
    }
    if (p < end && *p == '\n') {
        ++p;
    }
    return p;
}

// The locale the environment names; an environment naming a locale that is not installed falls back to "C".
std::locale EnvironmentLocale()
{
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

// What http-parser takes for a character of a header field name: a token character (RFC 9110 section 5.6.2)
// or, as it is built without strict checks, a blank.
bool IsFieldNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~ ", c));
}

// Lowers one byte at a time with the locale's ctype, so multibyte characters are not treated as
// units.
void LowerWithLocale(std::string& text, const std::locale& locale)
{
    for (char& c : text) {
        c = std::tolower(c, locale);
    }
}

} // namespace

// The parser and settings are owned here and freed in the destructor, which is why copying is
// deleted; parser->data routes every static callback back to this object.
HttpParser::HttpParser(bool isRequest)
    : isRequest(isRequest), parser(new http_parser()), settings(new http_parser_settings())
{
    settings->on_message_begin = OnMessageBegin_;
    settings->on_status = OnStatus_;
    settings->on_url = OnUrl_;
    settings->on_header_field = OnHeaderField_;
    settings->on_header_value = OnHeaderValue_;
    settings->on_headers_complete = OnHeadersComplete_;
    settings->on_body = OnBody_;
    settings->on_message_complete = OnMessageComplete_;
    http_parser_init(parser, isRequest ? HTTP_REQUEST : HTTP_RESPONSE);
    parser->data = this;
    lastErrno = HTTP_PARSER_ERRNO(parser);
}

HttpParser::~HttpParser()
{
    delete parser;
    delete settings;
}

// Resets all per-message state so the same object can parse the next message, including the
// offsets that Process and DeliverHead keep relative to the message start.
void HttpParser::Clear()
{
    complete = false;
    headersComplete = false;
    headers.clear();
    curField.clear();
    curValue.clear();
    valueSeen = false;
    cleanBodySize = 0;
    passStart = nullptr;
    passLen = 0;
    rawHead.clear();
    startLineDelivered = false;
    badStartLine = false;
    skippingInterimHead = false;
    messageOffset = 0;
    rawBodyOffset = -1;
    *parser = http_parser();
    // The value-initialization above zeroes every field first, including allow_chunked_length,
    // which DeliverStartLine may have set for a bodiless response.
    http_parser_init(parser, isRequest ? HTTP_REQUEST : HTTP_RESPONSE);
    parser->data = this;
    lastErrno = HTTP_PARSER_ERRNO(parser);
}

// Returns true once all bytes are consumed or the message completes; on completion consumed may
// stay below len, and the rest belongs to the next message. On a parse error it returns false with
// lastErrno set, and consumed then holds only the bytes of earlier passes.
bool HttpParser::Process(const char* data, size_t len, size_t& consumed)
{
    consumed = 0;
    while (consumed < len && !complete) {
        if (skippingInterimHead) {
            // While an interim head is skipped, the bytes bypass http-parser entirely until its
            // blank line.
            if (!SkipInterimHead(data, len, consumed)) {
                return false;
            }
            continue;
        }
        passStart = data + consumed;
        passLen = len - consumed;
        const bool headBefore = headersComplete;
        const size_t n = http_parser_execute(parser, settings, passStart, passLen);
        lastErrno = HTTP_PARSER_ERRNO(parser);
        // A pause set by a callback only ends this pass; the loop clears it and starts the next
        // pass at the following byte.
        if (lastErrno == HPE_PAUSED) {
            http_parser_pause(parser, 0);
            lastErrno = HPE_OK;
        } else if (lastErrno != HPE_OK) {
            // A start line rejected by StartLine surfaces as an invalid constant rather than as a
            // generic callback error.
            if (badStartLine) {
                lastErrno = HPE_INVALID_CONSTANT;
            }
            passStart = nullptr;
            return false;
        }
        // Head bytes of passes that end before the head is complete are kept, so DeliverHead can
        // rebuild the full head from rawHead plus the pass that completes it.
        if (!headBefore && !headersComplete) {
            rawHead.append(passStart, n);
        }
        // Both offsets count from the first byte of the message: with messageOffset 100, n 50 and
        // rawBodyOffset 120, from is 120 and the 30 bytes at passStart + 20 go to OnRawBody.
        if (rawBodyOffset >= 0 && messageOffset + static_cast<long long>(n) > rawBodyOffset) {
            const long long from = std::max(rawBodyOffset, messageOffset);
            OnRawBody(passStart + (from - messageOffset), static_cast<size_t>(messageOffset + n - from));
        }
        messageOffset += static_cast<long long>(n);
        consumed += n;
    }
    passStart = nullptr;
    return true;
}

int HttpParser::GetHttpVersionMajor() const
{
    return parser->http_major;
}

int HttpParser::GetHttpVersionMinor() const
{
    return parser->http_minor;
}

std::string HttpParser::GetError() const
{
    // lastErrno may also be set by SkipInterimHead or replaced in Process, so the description
    // follows those values rather than the parser state alone.
    return http_errno_description(static_cast<http_errno>(lastErrno));
}

bool HttpParser::GetHeader(const char* name, std::string& value) const
{
    return GetHeader(headers, name, value);
}

// Gives -1 when the header is absent; a present but non-numeric value reads as 0 through ReadInt.
int HttpParser::GetContentLen() const
{
    std::string value;
    if (!GetHeader("Content-Length", value)) {
        return -1;
    }
    return ReadInt(value);
}

bool HttpParser::IsChunked() const
{
    return IsChunked(headers);
}

// HTTP/1.0 closes by default unless the header contains keep-alive; other versions close only when
// it contains close. Both are case-insensitive substring matches.
bool HttpParser::IsConectionClose() const
{
    const bool http10 = parser->http_major == 1 && parser->http_minor == 0;
    std::string value;
    if (!GetHeader("connection", value)) {
        return http10;
    }
    if (http10) {
        return !IsSubstringInString(value, "keep-alive");
    }
    return IsSubstringInString(value, "close");
}

// Returns the first case-insensitive match in list order, so later duplicates are never seen;
// position, when given, receives that entry's iterator.
bool HttpParser::GetHeader(const Headers& headers, const char* name, std::string& value,
                           Headers::const_iterator* position)
{
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (strcasecmp(it->first.c_str(), name) == 0) {
            value = it->second;
            if (position) {
                *position = it;
            }
            return true;
        }
    }
    return false;
}

// Replaces only the first case-insensitive match, leaving later duplicates as they are, and
// appends under the given name when none matches.
void HttpParser::SetHeader(Headers& headers, const char* name, const std::string& value)
{
    for (auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name) == 0) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool HttpParser::IsChunked(const Headers& headers)
{
    std::string value;
    return GetHeader(headers, "Transfer-Encoding", value) && IsSubstringInString(value, "chunked");
}

// A plain case-insensitive scan of every start position; an empty part matches any text, because a
// zero-length strncasecmp compares equal at start 0.
bool HttpParser::IsSubstringInString(const std::string& text, const std::string& part)
{
    if (part.size() > text.size()) {
        return false;
    }
    for (size_t start = 0; start + part.size() <= text.size(); ++start) {
        if (strncasecmp(text.c_str() + start, part.c_str(), part.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Decodes a chunked body in place, leaving non-chunked bodies untouched. Each size line runs to CR
// or LF, extensions after ';' are dropped, and the hex size is parsed. A zero size ends decoding
// and drops any trailers. For "5\r\nhello\r\n0\r\n\r\n", "hello" is appended and the size line "0"
// hands the decoded bytes to body through swap. It returns false, leaving body unchanged, when a
// size line or chunk runs to the end of the buffer.
bool HttpParser::CorrectChunkedBody(const Headers& headers, http::Buffer& body)
{
    if (!IsChunked(headers)) {
        return true;
    }
    std::shared_ptr<http::Buffer> plain = http::Buffer::Create();
    plain->reserve(body.size());
    const char* p = body.begin();
    const char* const end = body.end();
    while (true) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
            ++lineEnd;
        }
        if (lineEnd == end) {
            return false;
        }
        std::string sizeLine(p, lineEnd);
        sizeLine = sizeLine.substr(0, sizeLine.find(';'));
        unsigned long size = 0;
        try {
            // invalid_argument and out_of_range both derive from logic_error, so an unreadable or
            // oversized size becomes 0 and is treated as the last chunk.
            size = std::stoul(sizeLine, nullptr, 16);
        } catch (const std::logic_error&) {
            size = 0;
        }
        if (size == 0) {
            plain->swap(body);
            return true;
        }
        p = SkipLineEnd(lineEnd, end);
        if (p == end) {
            return false;
        }
        // The data must leave at least one byte after it for its line end, so a chunk ending
        // exactly at the buffer's end fails.
        if (size >= static_cast<unsigned long>(end - p)) {
            return false;
        }
        plain->append(p, static_cast<int>(size));
        p = SkipLineEnd(p + size, end);
        if (p == end) {
            return false;
        }
    }
}

// Percent-decodes in place: "%%" becomes one '%', and "%2F" becomes byte 47 ('/'). A first escape
// digit that is not hex drops the escape, an invalid or missing second digit counts as 0, and the
// result is cut at its first NUL byte.
void HttpParser::DeNormalizeUrlString(std::string& text)
{
    if (text.empty()) {
        return;
    }
    std::string decoded;
    decoded.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            decoded += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            decoded += '%';
            i += 2;
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (high >= 0) {
            const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            decoded += static_cast<char>(high * 16 + std::max(low, 0));
        }
        // Every escape advances three characters, even a malformed one, capped at the string's end
        // so a trailing "%" or "%4" ends the loop.
        i = std::min(i + 3, text.size());
    }
    text = decoded.substr(0, decoded.find('\0'));
}

int HttpParser::OnMessageBegin()
{
    complete = false;
    headersComplete = false;
    return 0;
}

// Pending header text is flushed here too, since trailer fields after a chunked body arrive
// through the same field and value callbacks.
int HttpParser::OnMessageComplete()
{
    FlushHeader();
    complete = true;
    // The pause keeps Process from reading past this message; the loop then stops because complete
    // is set.
    http_parser_pause(parser, 1);
    return 0;
}

// http-parser may hand a field or value over in several pieces across passes. A field piece
// arriving after a value marks a new header, so the finished pair is stored first.
int HttpParser::OnHeaderField(const char* data, size_t len)
{
    if (valueSeen) {
        FlushHeader();
    }
    curField.append(data, len);
    return 0;
}

int HttpParser::OnHeaderValue(const char* data, size_t len)
{
    valueSeen = true;
    curValue.append(data, len);
    return 0;
}

// The pause ends the pass at the head, so the next pass runs with headersComplete set and
// rawBodyOffset known.
int HttpParser::OnHeadersComplete()
{
    FlushHeader();
    headersComplete = true;
    http_parser_pause(parser, 1);
    return 0;
}

// Default hooks return 0 to let parsing continue; any nonzero return stops http-parser with a
// callback error.
int HttpParser::OnBody(const char*, size_t)
{
    return 0;
}

int HttpParser::OnResStartLine(const char*, size_t)
{
    return 0;
}

int HttpParser::OnReqStartLine(const char*, size_t)
{
    return 0;
}

int HttpParser::OnHeaders(const char*, size_t)
{
    return 0;
}

int HttpParser::OnUrl(const char*, size_t)
{
    return 0;
}

int HttpParser::OnRawBody(const char*, size_t)
{
    return 0;
}

// A pair is stored whenever a name or a value was seen, so a value with an empty name is kept; the
// strings are cleared after the move so the next header starts empty.
void HttpParser::FlushHeader()
{
    if (!curField.empty() || valueSeen) {
        headers.emplace_back(std::move(curField), std::move(curValue));
    }
    curField.clear();
    curValue.clear();
    valueSeen = false;
}

// 101 is excluded because switching protocols is the final response on the connection.
bool HttpParser::IsInterimResponse() const
{
    return !isRequest && parser->status_code >= 100 && parser->status_code <= 199 &&
           parser->status_code != 101;
}

bool HttpParser::IsBodilessResponse() const
{
    return IsInterimResponse() || (!isRequest && (parser->status_code == 204 || parser->status_code == 304));
}

int HttpParser::DeliverStartLine(const char* upTo)
{
    startLineDelivered = true;
    // An interim response ends at its blank line whatever its header fields say (RFC 9112 section 6.3), and
    // nothing here reads them: they are read past rather than given to http-parser, which would judge their
    // lengths and codings. A status line is delivered at its end, the CR or LF at upTo, which http-parser
    // consumes before it pauses.
    if (IsInterimResponse()) {
        skippingInterimHead = true;
        // An LF at upTo means the next byte starts a line; a CR means its LF is still to come,
        // which Rest waits for.
        interimLine = *upTo == '\n' ? InterimLine::Start : InterimLine::Rest;
        http_parser_pause(parser, 1);
    } else if (IsBodilessResponse()) {
        // A length beside a chunked coding is no framing conflict where neither applies. http-parser reads
        // this setting when a pass starts: the pause ends this one.
        parser->allow_chunked_length = 1;
        http_parser_pause(parser, 1);
    }
    std::string head = rawHead;
    head.append(passStart, std::min(static_cast<size_t>(upTo - passStart), kMaxHeadScan));
    // Leading CR and LF bytes before the message are skipped, and the line is taken up to the
    // first LF with a trailing CR dropped; e.g. "\r\nHTTP/1.1 100 Continue\r" yields "HTTP/1.1 100
    // Continue".
    const size_t first = std::min(head.find_first_not_of("\r\n"), head.size());
    size_t lineEnd = std::min(head.find('\n', first), head.size());
    if (lineEnd > first && head[lineEnd - 1] == '\r') {
        --lineEnd;
    }
    return StartLine(head.data() + first, lineEnd - first);
}

// Requests pass through unchecked; responses must begin with "HTTP/", else the flag makes Process
// report an invalid constant.
int HttpParser::StartLine(const char* line, size_t len)
{
    if (isRequest) {
        return OnReqStartLine(line, len);
    }
    // http-parser built without strict checks lets any letters pass for "HTTP".
    if (len < 5 || std::memcmp(line, "HTTP/", 5) != 0) {
        badStartLine = true;
        return -1;
    }
    return OnResStartLine(line, len);
}

// Scans byte by byte with interimLine: an LF at a line start is the blank line that completes the
// interim response, and consumed then stops just after it. For "\r\n" after the status line, '\r'
// keeps Start and '\n' finishes.
bool HttpParser::SkipInterimHead(const char* data, size_t len, size_t& consumed)
{
    // A head found malformed stays so, as it does when http-parser finds it: no later bytes read past it.
    if (lastErrno != HPE_OK) {
        return false;
    }
    while (consumed < len) {
        const char c = data[consumed++];
        // Bounded as http-parser bounds a head: from the first byte of the message.
        if (++messageOffset > HTTP_MAX_HEADER_SIZE) {
            lastErrno = HPE_HEADER_OVERFLOW;
            return false;
        }
        bool wellFormed = true;
        switch (interimLine) {
        case InterimLine::Start:
            if (c == '\n') {
                skippingInterimHead = false;
                headersComplete = true;
                complete = true;
                return true;
            }
            // A line that begins with white space continues the one before it (an obsolete folding) or, right
            // after the status line, may be read past as well (RFC 9112 section 2.2).
            if (c == ' ' || c == '\t') {
                interimLine = InterimLine::Rest;
            } else if (c != '\r') {
                interimLine = InterimLine::Name;
                wellFormed = IsFieldNameChar(c);
            }
            break;
        case InterimLine::Name:
            if (c == ':') {
                interimLine = InterimLine::Rest;
            } else {
                wellFormed = IsFieldNameChar(c);
            }
            break;
        case InterimLine::Rest:
            if (c == '\n') {
                interimLine = InterimLine::Start;
            }
            break;
        }
        if (!wellFormed) {
            lastErrno = HPE_INVALID_HEADER_TOKEN;
            return false;
        }
    }
    return true;
}

// Rebuilds the head from rawHead plus the current pass and finds its first empty line. headEnd
// keeps the LF that ends the last field line, and bodyStart skips the blank line. For "...A:
// b\r\n\r\nxyz", i is the LF after "b", so headEnd is i+1 and bodyStart is i+3. Without an empty
// line both stay at the head's size.
int HttpParser::DeliverHead()
{
    std::string head = rawHead;
    head.append(passStart, std::min(passLen, kMaxHeadScan));
    const size_t first = std::min(head.find_first_not_of("\r\n"), head.size());
    // The head ends at the first empty line: a line end followed by LF or CR LF.
    size_t headEnd = head.size();
    size_t bodyStart = head.size();
    for (size_t i = head.find('\n', first); i != std::string::npos; i = head.find('\n', i + 1)) {
        if (i + 1 < head.size() && head[i + 1] == '\n') {
            headEnd = i + 1;
            bodyStart = i + 2;
            break;
        }
        if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n') {
            headEnd = i + 1;
            bodyStart = i + 3;
            break;
        }
    }
    rawHead.clear();
    rawHead.shrink_to_fit();
    // The start line is delivered here only when no earlier callback did, as for a request without
    // header fields.
    if (!startLineDelivered) {
        startLineDelivered = true;
        size_t lineEnd = std::min(head.find('\n', first), headEnd);
        if (lineEnd > first && head[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        const int result = StartLine(head.data() + first, lineEnd - first);
        if (result != 0) {
            return result;
        }
    }
    // rawHead began at the message's first byte, so bodyStart is directly an offset from the
    // message start, matching messageOffset in Process.
    rawBodyOffset = static_cast<long long>(bodyStart);
    return OnHeaders(head.data() + first, headEnd - first);
}

// Counts decoded body bytes, saturating at INT_MAX rather than overflowing, before the overridable
// hook sees them.
int HttpParser::OnBodyX(const char* data, size_t len)
{
    cleanBodySize =
        static_cast<int>(std::min<long long>(static_cast<long long>(cleanBodySize) + len, INT_MAX));
    return OnBody(data, len);
}

int HttpParser::OnMessageBegin_(http_parser* p)
{
    return static_cast<HttpParser*>(p->data)->OnMessageBegin();
}

int HttpParser::OnMessageComplete_(http_parser* p)
{
    return static_cast<HttpParser*>(p->data)->OnMessageComplete();
}

int HttpParser::OnStatus_(http_parser* p, const char* data, size_t len)
{
    auto* self = static_cast<HttpParser*>(p->data);
    // http-parser calls this at the line end of the status line and, before it, at the end of every pass that
    // cuts the line. The line is taken at that end: http-parser ends it at any CR, taking the byte after it
    // for a line feed, so a search for the line feed could run past the head into whatever the pass holds.
    // An interim head is taken from http-parser there too: however the reads cut the head, it judges no byte
    // of the header fields.
    const char* lineEnd = data + len;
    // When the pass ends inside the status line, data + len is the pass end and nothing is
    // delivered yet; the line is taken at the call where its end lies within the pass.
    if (lineEnd < self->passStart + self->passLen) {
        return self->DeliverStartLine(lineEnd);
    }
    return 0;
}

int HttpParser::OnUrl_(http_parser* p, const char* data, size_t len)
{
    return static_cast<HttpParser*>(p->data)->OnUrl(data, len);
}

// For requests, which have no status callback, the start line is delivered at the first header
// field, whose first byte follows the start line's end. Once headersComplete is set, trailer
// fields do not trigger this.
int HttpParser::OnHeaderField_(http_parser* p, const char* data, size_t len)
{
    auto* self = static_cast<HttpParser*>(p->data);
    if (!self->startLineDelivered && !self->headersComplete) {
        const int result = self->DeliverStartLine(data);
        if (result != 0) {
            return result;
        }
    }
    return self->OnHeaderField(data, len);
}

int HttpParser::OnHeaderValue_(http_parser* p, const char* data, size_t len)
{
    return static_cast<HttpParser*>(p->data)->OnHeaderValue(data, len);
}

// DeliverHead runs first, so OnHeaders and any start line reach subclasses before
// OnHeadersComplete pauses the parser.
int HttpParser::OnHeadersComplete_(http_parser* p)
{
    auto* self = static_cast<HttpParser*>(p->data);
    const int result = self->DeliverHead();
    if (result != 0) {
        return result;
    }
    const int headResult = self->OnHeadersComplete();
    // 1 tells http-parser that no body follows the head.
    return headResult == 0 && self->IsBodilessResponse() ? 1 : headResult;
}

int HttpParser::OnBody_(http_parser* p, const char* data, size_t len)
{
    return static_cast<HttpParser*>(p->data)->OnBodyX(data, len);
}

// Response kinds.

HttpParserResponce::HttpParserResponce() : HttpParser(false) {}

int HttpParserResponce::GetStatusCode() const
{
    return static_cast<int>(State()->status_code);
}

// Reads a comma-separated list such as "timeout=5, max=100", giving 5. Pieces without '=' are
// skipped, negative values become 0, and the result is 0 when no timeout parameter exists.
int HttpParserResponce::GetKeepAliveTime() const
{
    std::string value;
    if (!GetHeader("Keep-Alive", value)) {
        return 0;
    }
    size_t start = 0;
    // Looping while start <= size also handles the piece after the last comma; start then becomes
    // size + 1 and the loop ends.
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string piece = value.substr(start, comma - start);
        start = comma + 1;
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        if (strcasecmp(TrimSpaces(piece.substr(0, equals)).c_str(), "timeout") == 0) {
            return std::max(ReadInt(TrimSpaces(piece.substr(equals + 1))), 0);
        }
    }
    return 0;
}

// Subclass state is cleared before the base resets the parser, the same order the other Clear
// overrides use.
void HttpParserResponce::Clear()
{
    statusLine.clear();
    HttpParser::Clear();
}

int HttpParserResponce::OnResStartLine(const char* data, size_t len)
{
    statusLine.append(data, len);
    return 0;
}

// Only a pointer to the caller's vector is kept, so the vector must outlive this parser.
HttpParserResponceVector::HttpParserResponceVector(std::vector<unsigned char>& body) : body(&body) {}

void HttpParserResponceVector::Clear()
{
    body->clear();
    HttpParserResponce::Clear();
}

int HttpParserResponceVector::OnBody(const char* data, size_t len)
{
    body->insert(body->end(), data, data + len);
    return 0;
}

// Request kind and URL helpers.

HttpParserReqest::HttpParserReqest() : HttpParser(true) {}

std::string HttpParserReqest::GetMethod() const
{
    return http_method_str(static_cast<http_method>(State()->method));
}

void HttpParserReqest::Clear()
{
    url.clear();
    startLine.clear();
    HttpParser::Clear();
}

int HttpParserReqest::OnReqStartLine(const char* data, size_t len)
{
    startLine.append(data, len);
    return 0;
}

int HttpParserReqest::OnUrl(const char* data, size_t len)
{
    url.append(data, len);
    return 0;
}

// The scheme is lowercased, and the host runs from after "://" up to the first '/'. '?' is
// searched only when there is no '/', and '#' only when there is neither, so "a?b/c" gives host
// "a?b". Any port or user part stays in the host. It returns true in every case.
bool HttpParserReqest::GetUrlHost(const std::string& url, std::string& host, std::string* scheme)
{
    if (scheme) {
        scheme->clear();
    }
    size_t start = 0;
    const size_t separator = url.find("://");
    if (separator != std::string::npos) {
        if (scheme) {
            *scheme = url.substr(0, separator);
            for (char& c : *scheme) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        start = separator + 3;
    }
    size_t end = url.find('/', start);
    if (end == std::string::npos) {
        end = url.find('?', start);
    }
    if (end == std::string::npos) {
        end = url.find('#', start);
    }
    host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

bool HttpParserReqest::ParseUrl(const std::string& url, std::string* host, int* port, std::string* scheme,
                                std::string* path)
{
    std::string rest = url;
    std::string foundScheme;
    std::string foundPath;
    int foundPort = 0;
    const size_t separator = rest.find("://");
    if (separator != std::string::npos) {
        foundScheme = rest.substr(0, separator);
        rest.erase(0, separator + 3);
    }
    const size_t pathStart = rest.find_first_of("/?#");
    if (pathStart != std::string::npos) {
        foundPath = rest.substr(pathStart);
        rest.erase(pathStart);
    }
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        foundPort = ReadInt(rest.substr(colon + 1));
        rest.erase(colon);
    }
    // The static local builds the environment locale once, on first use, and reuses it afterwards.
    static const std::locale locale = EnvironmentLocale();
    LowerWithLocale(rest, locale);
    LowerWithLocale(foundScheme, locale);
    if (host) {
        *host = rest;
    }
    if (port) {
        *port = foundPort;
    }
    if (scheme) {
        *scheme = foundScheme;
    }
    if (path) {
        *path = foundPath;
    }
    return true;
}

// "GET /a?x=1#f HTTP/1.1" gives method "GET", path "/a" and args x=1. The path is not
// percent-decoded. Without a second blank it returns false, though method may already be written.
bool HttpParserReqest::ParseReqStartLine(const std::string& line, std::string* method, std::string* path,
                                         Args* args)
{
    const size_t firstBlank = line.find(' ');
    if (firstBlank == std::string::npos) {
        return false;
    }
    if (method) {
        *method = line.substr(0, firstBlank);
    }
    const size_t secondBlank = line.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos) {
        return false;
    }
    std::string target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const size_t fragment = target.rfind('#');
    if (fragment != std::string::npos) {
        target.erase(fragment);
    }
    const size_t query = target.find('?');
    if (query != std::string::npos) {
        if (path) {
            *path = target.substr(0, query);
        }
        if (args) {
            ParseReqQueryArgs(target.substr(query + 1), *args);
        }
    } else {
        if (path) {
            *path = target;
        }
        if (args) {
            args->clear();
        }
    }
    return true;
}

// The fragment is cut and the query is parsed into args. The path is then percent-decoded,
// backslashes become '/', and leading slashes are stripped, keeping one character. "//a/b" gives
// "a/b", and "///" gives "/". Decoding runs first, so an encoded "%2F" is stripped like a literal
// slash.
bool HttpParserReqest::ParseUrlPath(const std::string& target, std::string* path, Args* args)
{
    if (args) {
        args->clear();
    }
    std::string rest = target.substr(0, target.rfind('#'));
    const size_t query = rest.find('?');
    if (query != std::string::npos) {
        if (args) {
            ParseReqQueryArgs(rest.substr(query + 1), *args);
        }
        rest.erase(query);
    }
    if (path) {
        DeNormalizeUrlString(rest);
        std::replace(rest.begin(), rest.end(), '\\', '/');
        const size_t leading = std::min(rest.find_first_not_of('/'), rest.size() - 1);
        *path = rest.size() > 1 ? rest.substr(leading) : rest;
    }
    return true;
}

// Splits on '&' and percent-decodes both sides; '+' is left as is. A piece without '=' gets an
// empty value, and empty pieces are kept, so "a=1&&b" gives (a,1), ("",""), (b,"").
void HttpParserReqest::ParseReqQueryArgs(const std::string& query, Args& args)
{
    args.clear();
    if (query.empty()) {
        return;
    }
    size_t start = 0;
    while (start <= query.size()) {
        const size_t ampersand = std::min(query.find('&', start), query.size());
        const std::string piece = query.substr(start, ampersand - start);
        start = ampersand + 1;
        const size_t equals = piece.find('=');
        std::string name = piece.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        DeNormalizeUrlString(name);
        DeNormalizeUrlString(value);
        args.emplace_back(std::move(name), std::move(value));
    }
}

// True only when every character is in allowed; an empty string passes and a null pointer fails.
bool HttpParserReqest::CheckDomainValidCharacters(const char* text)
{
    if (!text) {
        return false;
    }
    static const char allowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ1234567890.-_";
    for (const char* c = text; *c; ++c) {
        if (!std::strchr(allowed, *c)) {
            return false;
        }
    }
    return true;
}

// Only the first Cookie header is read; when none exists it returns false and leaves cookies
// untouched.
bool HttpParserReqest::GetCookies(const Headers& headers, Args& cookies)
{
    std::string value;
    if (!HttpParser::GetHeader(headers, "Cookie", value)) {
        return false;
    }
    ParseCookies(value, cookies);
    return true;
}

// Pieces split on ';' without '=' are skipped. Names and values are trimmed but not decoded, and a
// value keeps any later '=', so "a = b=c" gives (a, "b=c").
void HttpParserReqest::ParseCookies(const std::string& text, Args& cookies)
{
    cookies.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t semicolon = std::min(text.find(';', start), text.size());
        const std::string piece = text.substr(start, semicolon - start);
        start = semicolon + 1;
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        cookies.emplace_back(TrimWhiteSpace(piece.substr(0, equals)),
                             TrimWhiteSpace(piece.substr(equals + 1)));
    }
}

// Raw message collection.

HttpParserBufBase::HttpParserBufBase(http::Buffer& body, http::Buffer* headers)
    : useRawBody(false), body(&body), headers(headers)
{}

// With this tag the body buffer receives the raw body bytes through BaseOnRawBody, and BaseOnBody
// adds nothing.
HttpParserBufBase::HttpParserBufBase(UseRawBody, http::Buffer& body, http::Buffer* headers)
    : useRawBody(true), body(&body), headers(headers)
{}

// The headers buffer is optional; without it the raw head is accepted and dropped.
int HttpParserBufBase::BaseOnHeaders(const char* data, size_t len)
{
    return headers ? AppendPart(*headers, data, len) : 0;
}

int HttpParserBufBase::BaseOnBody(const char* data, size_t len)
{
    return useRawBody ? 0 : AppendPart(*body, data, len);
}

int HttpParserBufBase::BaseOnRawBody(const char* data, size_t len)
{
    return useRawBody ? AppendPart(*body, data, len) : 0;
}

int HttpParserBufBase::AppendPart(http::Buffer& buffer, const char* data, size_t len)
{
    // The hooks run inside http-parser's C code, which no exception may cross: a part that the buffer
    // cannot hold stops the parser with a callback error instead.
    if (len > static_cast<size_t>(INT_MAX)) {
        return 1;
    }
    try {
        buffer.append(data, static_cast<int>(len));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// Empties the caller's buffers; the parser state is reset separately by the parser kind's Clear.
void HttpParserBufBase::BaseClear()
{
    body->clear();
    if (headers) {
        headers->clear();
    }
}
