// Test response parser that also keeps the raw head and raw body; shared by parser tests and fuzz targets.
#pragma once

#include "HttpBuffer.h"
#include "HttpParser.h"

#include <vector>

class CollectingParser : public HttpParserResponceVector, public HttpParserBufBase
{
public:
    CollectingParser(std::vector<unsigned char>& body, http::Buffer& rawBody, http::Buffer& head)
        : HttpParserResponceVector(body), HttpParserBufBase(UseRawBody(), rawBody, &head)
    {}

    void Clear() override
    {
        BaseClear();
        HttpParserResponceVector::Clear();
    }

protected:
    int OnHeaders(const char* data, size_t len) override { return BaseOnHeaders(data, len); }
    int OnRawBody(const char* data, size_t len) override { return BaseOnRawBody(data, len); }
};
