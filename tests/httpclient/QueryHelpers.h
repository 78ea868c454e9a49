// One query with a fresh client, reduced to what the tests compare.
#pragma once

#include "HttpClient.h"
#include "HttpParser.h"
#include "TestServer.h"

#include <string>
#include <vector>

struct Result
{
    bool ok = false;
    std::string error;
    int status = 0;
    std::string body;
};

inline Result Exchange(const std::string& url, const http::Request& request)
{
    std::vector<unsigned char> body;
    HttpParserResponceVector response(body);
    auto client = http::CreateClient();
    Result result;
    result.ok = client->Query(url.c_str(), request, response);
    const char* error = client->GetErrorString();
    result.error = error ? error : "";
    result.status = response.GetStatusCode();
    result.body.assign(body.begin(), body.end());
    return result;
}

// Posts a 16 MiB body, over TLS when tls is given, to a server that drops each request after its head.
inline Result PostIntoDroppedConnection(const TestServer::Tls* tls)
{
    TestServer server([](const std::string&) { return ServerReply{}; }, tls);
    server.DropRequestsAfterHead();
    const std::string body(16 * 1024 * 1024, 'x');
    http::Request request(http::Request::POST, nullptr);
    request.SetPostData(body.data(), static_cast<unsigned int>(body.size()));
    return Exchange(server.Url("/"), request);
}
