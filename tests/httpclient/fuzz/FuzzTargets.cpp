/*
 * Fuzz target bodies that turn parser rules into crashes: Check aborts on a false condition, which
 * a fuzzer records as a finding. The response target splits the input into a piece size and a
 * text, and feeds the text to a CollectingParser piece by piece while checking the consumption and
 * body-size rules. It then calls the header getters and runs chunked-body correction on both the
 * collected raw body and the whole text. The URL target runs each URL helper over the same text.
 */
#include "FuzzTargets.h"

#include "CollectingParser.h"
#include "HttpBuffer.h"
#include "HttpParser.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

void FuzzResponseParser(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return;
    }
    // The piece size runs from 1 to 16. For example, a first byte of 35 gives 35 % 16 + 1 = 4.
    const size_t piece = data[0] % 16 + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t len = size - 1;

    std::vector<unsigned char> body;
    HttpBuffer rawBody;
    HttpBuffer head;
    CollectingParser parser(body, rawBody, head);
    parser.Clear();
    size_t offset = 0;
    while (offset < len && !parser.IsComplete()) {
        size_t consumed = 0;
        const size_t n = std::min(piece, len - offset);
        if (!parser.Process(text + offset, n, consumed)) {
            Check(!parser.GetError().empty());
            break;
        }
        // The parser may stop short of a piece only once the response is complete.
        Check(consumed <= n);
        offset += consumed;
        if (consumed < n) {
            Check(parser.IsComplete());
        }
    }
    // The decoded body collected by the vector base must match the size the parser reports.
    Check(static_cast<size_t>(parser.GetCleanBodySize()) == body.size());
    std::string value;
    parser.GetHeader("Location", value);
    parser.GetContentLen();
    parser.IsConectionClose();
    parser.GetKeepAliveTime();
    parser.GetStatusCode();
    HttpParser::CorrectChunkedBody(parser.GetHeaders(), rawBody);

    // The raw bytes as a chunked body on their own.
    HttpBuffer chunked;
    chunked.assign(text, static_cast<int>(len));
    HttpParser::CorrectChunkedBody({{"Transfer-Encoding", "chunked"}}, chunked);
}

void FuzzUrlFunctions(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string host;
    std::string scheme;
    std::string path;
    int port = 0;
    HttpParserReqest::GetUrlHost(text, host, &scheme);
    HttpParserReqest::ParseUrl(text, &host, &port, &scheme, &path);
    HttpParserReqest::Args args;
    HttpParserReqest::ParseUrlPath(text, &path, &args);
    HttpParserReqest::ParseReqStartLine(text, &scheme, &path, &args);
    std::string decoded = text;
    HttpParser::DeNormalizeUrlString(decoded);
    // Decoding must never lengthen the text.
    Check(decoded.size() <= text.size());
    HttpParserReqest::ParseCookies(text, args);
    HttpParserReqest::CheckDomainValidCharacters(decoded.c_str());
}
