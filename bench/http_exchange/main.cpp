// Times N sequential POSTs of a small JSON body, each on a fresh connection as the control panel makes
// them, with this HTTP client and with libcurl against the same loopback server, over HTTP and HTTPS.
#include "HttpClient.h"
#include "HttpParser.h"
#include "TestPki.h"
#include "TestServer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string JsonOfSize(const char* key, size_t size)
{
    std::string json = std::string("{\"protoVersion\": 1, \"") + key + "\": \"";
    json.append(size - json.size() - 2, 'x');
    return json + "\"}";
}

const std::string kRequestBody = JsonOfSize("once", 200);
const std::string kReplyBody = JsonOfSize("ticketURL", 300);

bool ExchangeWithClient(const std::string& url)
{
    std::vector<unsigned char> body;
    HttpParserResponceVector response(body);
    http::Request request(http::Request::POST, nullptr);
    request.followRedirects = true;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Authorization", "Basic bG9naW46cGFzc3dvcmQ=");
    request.SetPostData(kRequestBody.data(), static_cast<unsigned int>(kRequestBody.size()));
    auto client = http::CreateClient();
    return client->Query(url.c_str(), request, response) && response.GetStatusCode() == 200 &&
           body.size() == kReplyBody.size();
}

size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

bool ExchangeWithCurl(const std::string& url, const std::string& caFile)
{
    CURL* curl = curl_easy_init();
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Basic bG9naW46cGFzc3dvcmQ=");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kRequestBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kRequestBody.size()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                    body.size() == kReplyBody.size();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ok;
}

// Microseconds per exchange over n runs; exits on the first failed exchange.
double MicrosPerExchange(int n, const std::function<bool()>& exchange)
{
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (!exchange()) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

void Compare(const char* transport, int n, const std::string& url, const std::string& caFile)
{
    const auto ours = [&] { return ExchangeWithClient(url); };
    const auto curl = [&] { return ExchangeWithCurl(url, caFile); };
    MicrosPerExchange(n / 10 + 1, ours);
    MicrosPerExchange(n / 10 + 1, curl);
    // Alternating halves even out drift of the machine's load between the two.
    double oursTotal = 0;
    double curlTotal = 0;
    for (int round = 0; round < 2; ++round) {
        oursTotal += MicrosPerExchange(n / 2, ours);
        curlTotal += MicrosPerExchange(n / 2, curl);
    }
    const double oursMicros = oursTotal / 2;
    const double curlMicros = curlTotal / 2;
    std::printf("%-5s n=%d  httpclient %8.1f us/exchange (%7.0f/s)  libcurl %8.1f us/exchange (%7.0f/s)  "
                "ratio %.2f (target <= 1.20)\n",
                transport, n, oursMicros, 1e6 / oursMicros, curlMicros, 1e6 / curlMicros,
                oursMicros / curlMicros);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TestPki pki;
    const TestPki::Leaf leaf = pki.MakeLeaf("localhost", {"DNS:localhost"});
    pki.Trust();
    const std::string caFile = pki.Dir() + "/ca.pem";

    const auto reply = [](const std::string&) { return TestServer::Reply(TestServer::Ok(kReplyBody)); };
    {
        TestServer server(reply);
        Compare("HTTP", n, server.Url("/api/v2/driver/mobile_ticket"), caFile);
    }
    {
        const TestServer::Tls tls{leaf.certFile, leaf.keyFile, false};
        TestServer server(reply, &tls);
        Compare("HTTPS", n / 4, server.Url("/api/v2/driver/mobile_ticket"), caFile);
    }
    curl_global_cleanup();
    return 0;
}
