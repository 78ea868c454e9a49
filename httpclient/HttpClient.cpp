/*
 * A blocking HTTP/1.1 client on POSIX sockets and OpenSSL. Open resolves an IPv4 address and
 * connects, and for https runs a TLS 1.2 handshake that checks the certificate against the host;
 * SendQuery writes a request head built in an HttpBuffer and then the body; RecvQuery feeds reads
 * into HttpParserResponce until it reports a complete final response. The url form of Query opens
 * a fresh connection for each hop of a redirect chain and closes it afterwards, while the other
 * form reuses the connection that Connect opened. One http::Deadline member, reset by Connect and
 * by each Query, bounds every poll, read and write, and RunTls turns each OpenSSL call into a loop
 * of non-blocking steps under it. Failures leave text in errorString for GetErrorString.
 */
#include "HttpClient.h"

#include "HttpBuffer.h"
#include "HttpParser.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// Keeps a write to a connection that the server has closed from raising SIGPIPE: the signal is blocked
// for the calling thread only while the call runs, and one raised by the call is taken off the thread's
// pending set before the old mask returns. The process's signal handling stays untouched.
class BrokenPipeGuard
{
public:
    // pendingBefore records whether SIGPIPE was already pending, so the destructor only takes away
    // a signal that the guarded call raised.
    BrokenPipeGuard()
    {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    }

    ~BrokenPipeGuard()
    {
        // errno is saved because sigpending, sigtimedwait and pthread_sigmask may change it, and
        // the guarded call's errno is read after the guard ends.
        const int savedErrno = errno;
        sigset_t pending;
        sigpending(&pending);
        if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
            // A zero timespec makes sigtimedwait return at once; SIGPIPE is still blocked here, so
            // it consumes the pending signal instead of delivering it.
            const timespec noWait{};
            sigtimedwait(&pipeSet, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        errno = savedErrno;
    }

    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    sigset_t pipeSet;
    sigset_t oldMask;
    bool pendingBefore = false;
};

// Splits an authority into the host name and the port; a port that cannot be read keeps the default.
void SplitAuthority(const std::string& authority, int defaultPort, std::string& host, int& port)
{
    port = defaultPort;
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        host = authority;
        return;
    }
    host = authority.substr(0, colon);
    const std::string portText = authority.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(portText.c_str(), &end, 10);
    if (end != portText.c_str() && errno == 0 && value > 0 && value <= 65535) {
        port = static_cast<int>(value);
    }
}

// The triple that decides whether a redirect stays at the caller's origin; host is lowercased by
// OriginOf so case does not matter.
struct Origin
{
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator!=(const Origin& other) const
    {
        return scheme != other.scheme || host != other.host || port != other.port;
    }
};

Origin OriginOf(const std::string& url)
{
    Origin origin;
    std::string authority;
    HttpParserReqest::GetUrlHost(url, authority, &origin.scheme);
    if (origin.scheme.empty()) {
        origin.scheme = "http";
    }
    SplitAuthority(authority, origin.scheme == "https" ? 443 : 80, origin.host, origin.port);
    for (char& c : origin.host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return origin;
}

bool IsIpLiteral(const std::string& host)
{
    // in6_addr is large enough for both the IPv4 and the IPv6 form.
    in6_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// 304 and 306 are not listed, so Query returns such a response to the caller instead of following
// it.
bool IsRedirectStatus(int status)
{
    switch (status) {
    case 300:
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

// Host and port go into the request head as they are: nothing that could end or split a line may stand there.
bool IsValidAuthority(const std::string& authority)
{
    // Any control byte, space or DEL rejects the authority; an empty authority passes, since
    // none_of is true on an empty range.
    return std::none_of(authority.begin(), authority.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The target as it may stand in a request line: bytes that a URI may not hold are percent-encoded; escapes
// that are already there stay, a '%' that starts none is encoded itself.
std::string RequestTarget(const std::string& raw)
{
    // Example: "a b%2Fc%zz" becomes "a%20b%2Fc%25zz": the space is encoded, "%2F" is kept as an
    // escape, and the '%' before "zz" is encoded. Bytes of 0x80 and above are encoded one by one.
    static const char hex[] = "0123456789ABCDEF";
    std::string target;
    target.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        // An escape needs two hex digits after the '%', so a '%' in the last two places is always
        // encoded.
        const bool escape = i + 2 < raw.size() && IsHexDigit(raw[i + 1]) && IsHexDigit(raw[i + 2]);
        const bool allowed = byte > 0x20 && byte < 0x7f && std::strchr("\"<>\\^`{|}", byte) == nullptr &&
                             (byte != '%' || escape);
        if (allowed) {
            target += raw[i];
        } else {
            target += '%';
            target += hex[byte >> 4];
            target += hex[byte & 0x0f];
        }
    }
    return target;
}

// Any value other than POST, DELETE or PUT is sent as GET.
const char* MethodName(http::Request::Method method)
{
    switch (method) {
    case http::Request::POST:
        return "POST";
    case http::Request::DELETE:
        return "DELETE";
    case http::Request::PUT:
        return "PUT";
    case http::Request::GET:
    default:
        return "GET";
    }
}

// Takes only the earliest queued error and returns the text after its last colon; empty when the
// queue holds no error.
std::string OpenSslReason()
{
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return std::string();
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    const char* reason = std::strrchr(text, ':');
    return reason ? reason + 1 : text;
}

// Uses the form of strerror_r that returns the message pointer; the text is copied into the
// returned string while the local array still exists.
std::string SystemErrorText(int code)
{
    char text[256];
    return strerror_r(code, text, sizeof(text));
}

const char* const kReadTimeoutText = "Read timeout expired";

} // namespace

namespace http {

// A null path leaves path empty, which SendQuery turns into "/" or the URL's own path.
Request::Request(Method method, const char* path) : method(method)
{
    if (path) {
        this->path = path;
    }
}

// Only the pointer is stored; the caller keeps the data alive until the query ends.
void Request::SetPostData(const char* data, unsigned int len)
{
    postData = data;
    postDataLen = len;
}

const char* Request::GetPostData(unsigned int& len) const
{
    // A length is reported only when data is set, so no data gives 0.
    len = postData ? postDataLen : 0;
    return postData;
}

std::shared_ptr<Client> CreateClient()
{
    // The deleter is HttpClient::Free, so the object is deleted through that static function.
    return std::shared_ptr<Client>(new HttpClient(), HttpClient::Free);
}

// end is computed even when no time-out is given, but Expired and RemainingMs test isSet first and
// never read it then.
Deadline::Deadline(int timeoutSeconds)
    : isSet(timeoutSeconds > 0), end(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds))
{}

bool Deadline::Expired() const
{
    return isSet && std::chrono::steady_clock::now() >= end;
}

int Deadline::RemainingMs() const
{
    if (!isSet) {
        return -1;
    }
    // Rounded up, so 1.2 ms left gives 2 and poll is never told 0 before the deadline; the clamp
    // makes a passed deadline 0 and keeps the count within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

} // namespace http

HttpClient::~HttpClient()
{
    Close();
}

void HttpClient::Free(HttpClient* client)
{
    delete client;
}

const char* HttpClient::GetErrorString()
{
    // nullptr means no error is recorded.
    return errorString.empty() ? nullptr : errorString.c_str();
}

bool HttpClient::Connect(const char* url, int timeout)
{
    // One deadline covers the TCP connection and the TLS handshake.
    deadline = http::Deadline(timeout);
    return Open(url);
}

// Calls Close first so a client can be reopened. authority, scheme and tls change only once the
// URL passes both checks, and stay set even when connecting then fails.
bool HttpClient::Open(const char* url)
{
    Close();
    errorString.clear();
    std::string newAuthority;
    std::string newScheme;
    HttpParserReqest::GetUrlHost(url ? url : "", newAuthority, &newScheme);
    if (newScheme.empty()) {
        newScheme = "http";
    }
    if (newScheme != "http" && newScheme != "https") {
        errorString = "Unsupported protocol: " + newScheme;
        return false;
    }
    if (!IsValidAuthority(newAuthority)) {
        errorString = "Invalid host in URL";
        return false;
    }
    tls = newScheme == "https";
    authority = newAuthority;
    scheme = newScheme;

    std::string host;
    int port = 0;
    SplitAuthority(authority, tls ? 443 : 80, host, port);
    const int connected = CreateConnectedSocket(host.c_str(), port);
    if (connected < 0) {
        return false;
    }
    // sock must be set before StartTls, because SSL_set_fd reads it.
    sock = connected;
    if (tls && !StartTls(host)) {
        // Close frees the partly built SSL objects along with the socket.
        Close();
        return false;
    }
    return true;
}

// Resolves IPv4 only and tries just the first address; returns the descriptor, or -1 with
// errorString set.
int HttpClient::CreateConnectedSocket(const char* host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host, nullptr, &hints, &found);
    if (resolved != 0 || !found) {
        // A successful getaddrinfo that found nothing passes 0, which leaves only the generic
        // message.
        SetErrorString_gethostbyname(resolved);
        if (found) {
            freeaddrinfo(found);
        }
        return -1;
    }
    sockaddr_in address{};
    // The copy as sockaddr_in holds because hints restrict results to AF_INET.
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SetErrorString_network("Unable to create socket", 0);
        return -1;
    }
    // The head and the body go out as separate writes; without this the body waits for a delayed ACK.
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    const sockaddr* target = reinterpret_cast<const sockaddr*>(&address);

    // Every wait on the connection is a poll() bounded by the step's deadline, so the socket stays
    // non-blocking once connected.
    const int flags = fcntl(s, F_GETFL, 0);
    // With no deadline the connect blocks, and the socket only then turns non-blocking; later
    // waits use RemainingMs of -1, so poll waits without a bound.
    if (!deadline.IsSet()) {
        if (connect(s, target, sizeof(address)) != 0) {
            SetErrorString_network("Unable to connect", 0);
            close(s);
            return -1;
        }
        if (flags >= 0) {
            fcntl(s, F_SETFL, flags | O_NONBLOCK);
        }
        return s;
    }

    // Non-blocking before connect, so connect returns EINPROGRESS and poll waits at most the time
    // left.
    if (flags >= 0) {
        fcntl(s, F_SETFL, flags | O_NONBLOCK);
    }
    errno = 0;
    if (connect(s, target, sizeof(address)) != 0) {
        if (errno != EINPROGRESS) {
            SetErrorString_network("Unable to connect", 0);
            // A failed timed attempt hands its socket to the AsynchSocketCloser thread instead of
            // closing it here.
            closesocket_asynch(s);
            return -1;
        }
        pollfd waitFor{s, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&waitFor, 1, deadline.RemainingMs());
        } while (ready < 0 && errno == EINTR);
        // ready 0 is a poll time-out, reported as ETIMEDOUT; a negative ready passes 0 so poll's
        // errno is reported.
        if (ready < 1 || !(waitFor.revents & (POLLOUT | POLLERR | POLLHUP))) {
            SetErrorString_network("Unable to connect", ready == 0 ? ETIMEDOUT : 0);
            closesocket_asynch(s);
            return -1;
        }
        // Writability only says the attempt finished; SO_ERROR holds its result, such as
        // ECONNREFUSED.
        int pending = 0;
        socklen_t pendingLen = sizeof(pending);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &pendingLen) != 0 || pending != 0) {
            SetErrorString_network("Unable to connect", pending);
            closesocket_asynch(s);
            return -1;
        }
    }
    return s;
}

// Builds a context limited to TLS 1.2 that verifies the peer against the default trust store,
// binds the name or address check to host, then drives SSL_connect through RunTls. On failure the
// SSL objects stay set; the caller's Close frees them.
bool HttpClient::StartTls(const std::string& host)
{
    ERR_clear_error();
    sslCtx = SSL_CTX_new(TLS_client_method());
    if (!sslCtx) {
        SetErrorString_sllOrNetwork("Unable to create SSL-context", 0);
        return false;
    }
    SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(sslCtx, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(sslCtx, "ALL:!aNULL") <= 0) {
        SetErrorString_sllOrNetwork("Unable to to set cipher list", 0);
        return false;
    }
    // Servers commonly end a close-delimited body without a close_notify alert.
    SSL_CTX_set_options(sslCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_verify_paths(sslCtx);
    // With SSL_VERIFY_PEER and no callback, a chain that fails verification fails the handshake.
    SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();

    ssl = SSL_new(sslCtx);
    if (!ssl) {
        SetErrorString_sllOrNetwork("Unable to create SSL-object", 0);
        return false;
    }
    X509_VERIFY_PARAM* verify = SSL_get0_param(ssl);
    // An IP literal is matched against the certificate's IP addresses and sends no SNI, since SNI
    // carries only host names.
    if (IsIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str());
    } else {
        // With partial wildcards refused, "*.example.com" can match a name but "w*.example.com"
        // cannot.
        X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_fd(ssl, sock);

    int result = 0;
    const TlsOutcome outcome = RunTls([this] { return SSL_connect(ssl); }, result);
    if (outcome == TlsOutcome::TimedOut) {
        SetErrorString_network("Unable to connect", ETIMEDOUT);
        return false;
    }
    if (outcome == TlsOutcome::Failed) {
        // Read before the message is set; a failed check appends its reason in parentheses.
        const long verifyResult = SSL_get_verify_result(ssl);
        SetErrorString_sllOrNetwork("Unable to connect", result);
        if (verifyResult != X509_V_OK) {
            errorString += std::string(" (") + X509_verify_cert_error_string(verifyResult) + ")";
        }
        return false;
    }
    return true;
}

HttpClient::TlsOutcome HttpClient::RunTls(const std::function<int()>& call, int& result)
{
    while (true) {
        // Checked before every call: a peer that never lets the socket run dry would otherwise keep the
        // loop going past the deadline.
        if (deadline.Expired()) {
            return TlsOutcome::TimedOut;
        }
        ERR_clear_error();
        {
            // The guarded call may write to the socket, also inside SSL_read, so a closed peer
            // cannot raise SIGPIPE.
            BrokenPipeGuard guard;
            result = call();
        }
        // Above 0 is success for SSL_connect, SSL_read and SSL_write alike; 0 or below goes to
        // SSL_get_error.
        if (result > 0) {
            return TlsOutcome::Done;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return TlsOutcome::Failed;
        }
        // The loop retries the same call with the same arguments after waiting, which OpenSSL
        // requires after a WANT_READ or WANT_WRITE.
        const int ready = WaitForSocket(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
        if (ready == 0) {
            return TlsOutcome::TimedOut;
        }
        if (ready < 0) {
            return TlsOutcome::Failed;
        }
    }
}

// EINTR restarts poll with a freshly computed RemainingMs, so the total wait still ends at the
// deadline.
int HttpClient::WaitForSocket(short events)
{
    while (true) {
        pollfd waitFor{sock, events, 0};
        const int ready = poll(&waitFor, 1, deadline.RemainingMs());
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

// sock 0 stands for no connection. No SSL_shutdown is called, so the peer gets no close_notify.
void HttpClient::Close()
{
    if (sock != 0) {
        close(sock);
        sock = 0;
    }
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (sslCtx) {
        SSL_CTX_free(sslCtx);
        sslCtx = nullptr;
    }
}

bool HttpClient::Query(const char* url, const http::Request& request, HttpParserResponce& response)
{
    errorString.clear();
    std::string current = url ? url : "";
    http::Request work(request);
    // Copied once so each hop starts from the caller's headers: headers dropped for a foreign
    // origin come back if the chain returns to the first origin.
    const auto callerHeaders = request.headers;
    const Origin firstOrigin = OriginOf(current);
    // A URL already fetched in this chain ends the query with false.
    std::set<std::string> visited;
    int redirects = 0;
    // The time-out bounds the whole exchange, every redirect included.
    deadline = http::Deadline(work.timeout);
    while (true) {
        visited.insert(current);
        // Open also closes the previous hop's connection and clears errorString.
        if (!Open(current.c_str())) {
            return false;
        }
        const bool exchanged = ExecuteQuery(current.c_str(), work, response);
        Close();
        if (!exchanged) {
            return false;
        }
        // With followRedirects off or a non-redirect status, the response is returned as it is.
        if (!work.followRedirects || !IsRedirectStatus(response.GetStatusCode())) {
            return true;
        }
        std::string location;
        if (!response.GetHeader("Location", location)) {
            return false;
        }
        // 303 turns the request into GET; postData stays set but SendQuery sends no body for GET.
        if (response.GetStatusCode() == 303) {
            work.method = http::Request::GET;
        }
        // Cleared so SendQuery takes the target from the next URL.
        work.path.clear();
        std::string next;
        if (location.empty()) {
            next = scheme + "://" + authority + "/";
        } else if (location[0] == '/') {
            next = scheme + "://" + authority + location;
        } else if (location.find("://") != std::string::npos) {
            next = location;
        } else {
            next = scheme + "://" + location;
        }
        // What was asked over TLS is never sent, nor its answer trusted, in clear.
        if (scheme == "https" && OriginOf(next).scheme != "https") {
            errorString = "Redirect from https to http refused";
            return false;
        }
        if (visited.count(next) != 0) {
            return false;
        }
        // 20 redirects are followed; the 21st ends the query.
        if (++redirects > kMaxRedirects) {
            errorString = "Too many redirects";
            return false;
        }
        // Credentials go only to the origin the caller named, as curl does since CVE-2018-1000007.
        work.headers = callerHeaders;
        // A different scheme, host or port counts as another origin.
        if (OriginOf(next) != firstOrigin) {
            work.headers.remove_if([](const std::pair<std::string, std::string>& header) {
                return strcasecmp(header.first.c_str(), "Authorization") == 0 ||
                       strcasecmp(header.first.c_str(), "Cookie") == 0;
            });
        }
        current = next;
    }
}

// Needs an earlier Connect. A failed exchange closes the connection; a successful one leaves it
// open for the next query.
bool HttpClient::Query(const http::Request& request, HttpParserResponce& response)
{
    if (!IsOpened()) {
        errorString = "Connection not opened";
        return false;
    }
    errorString.clear();
    deadline = http::Deadline(request.timeout);
    if (!ExecuteQuery(nullptr, request, response)) {
        Close();
        return false;
    }
    return true;
}

bool HttpClient::ExecuteQuery(const char* url, const http::Request& request, HttpParserResponce& response)
{
    // Nothing is read when sending fails.
    return SendQuery(url, request) && RecvQuery(request, response);
}

bool HttpClient::SendQuery(const char* url, const http::Request& request)
{
    // The url form always sends "Connection: Close", since Query(url) closes after each exchange.
    const bool keepAlive = !url && request.keepAlive;
    std::string target = "/";
    if (!request.path.empty()) {
        target = RequestTarget(request.path);
    } else if (url) {
        const char* afterScheme = std::strstr(url, "://");
        const char* slash = std::strchr(afterScheme ? afterScheme + 3 : url, '/');
        if (slash) {
            target = RequestTarget(slash);
        }
    }
    unsigned int bodyLen = 0;
    const char* body = request.GetPostData(bodyLen);

    HttpBuffer head(0, 0);
    http::htbos out(head);
    out << MethodName(request.method) << " " << target << " HTTP/1.1\r\n";
    std::string callerHost;
    // A caller's Host header is used in place of the generated one, which is the authority as
    // given in the URL, port included.
    if (!HttpParser::GetHeader(request.headers, "Host", callerHost)) {
        out << "Host: " << authority << "\r\n";
    }
    out << "Connection: " << (keepAlive ? "Keep-Alive" : "Close") << "\r\n";
    for (const auto& header : request.headers) {
        out << header.first << ": " << header.second << "\r\n";
    }
    // Every non-GET request gets a Content-Length, so a DELETE without a body sends 0.
    if (request.method != http::Request::GET) {
        out << "Content-Length: " << bodyLen << "\r\n";
    }
    out << "\r\n";

    if (!Send(head.data(), static_cast<unsigned int>(head.size()))) {
        return false;
    }
    if (request.method != http::Request::GET && bodyLen > 0) {
        return Send(body, bodyLen);
    }
    return true;
}

bool HttpClient::Send(const char* data, unsigned int len)
{
    unsigned int sent = 0;
    while (sent < len) {
        if (deadline.Expired()) {
            SetErrorString_network("Unable to send data", ETIMEDOUT);
            return false;
        }
        // SSL_write takes at most INT_MAX bytes a call.
        const unsigned int part = std::min<unsigned int>(len - sent, INT_MAX);
        if (tls) {
            int written = 0;
            const TlsOutcome outcome =
                RunTls([&] { return SSL_write(ssl, data + sent, static_cast<int>(part)); }, written);
            if (outcome == TlsOutcome::TimedOut) {
                SetErrorString_network("Unable to send data", ETIMEDOUT);
                return false;
            }
            if (outcome == TlsOutcome::Failed) {
                SetErrorString_sllOrNetwork("Unable to send data", written);
                return false;
            }
            sent += static_cast<unsigned int>(written);
            continue;
        }
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path, so no guard is
        // needed here.
        const ssize_t written = send(sock, data + sent, part, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<unsigned int>(written);
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // EINTR retries at once; EAGAIN waits until the socket can take more.
            const int ready = errno == EINTR ? 1 : WaitForSocket(POLLOUT);
            if (ready == 0) {
                SetErrorString_network("Unable to send data", ETIMEDOUT);
                return false;
            }
            if (ready > 0) {
                continue;
            }
        }
        SetErrorString_network("Unable to send data", 0);
        return false;
    }
    return true;
}

bool HttpClient::RecvQuery(const http::Request& request, HttpParserResponce& response)
{
    response.Clear();
    peerClosed = false;
    int interimResponses = 0;
    bool failed = false;
    bool parseFailed = false;
    // Checks the declared Content-Length as soon as the head is parsed, so with maxBodySize 1000 a
    // Content-Length of 5000 fails before the body is read; the body size read so far covers
    // responses without a length.
    const auto bodyTooLarge = [&] {
        const int limit = request.maxBodySize;
        return limit > 0 && response.IsHeadersComplete() &&
               (response.GetContentLen() > limit || response.GetCleanBodySize() > limit);
    };
    do {
        char buffer[1024];
        unsigned int len = sizeof(buffer);
        if (!ReadChunk(buffer, len)) {
            failed = true;
            break;
        }
        // Interim responses (100 Continue, 103 Early Hints, ...) come before the final one and may share a
        // read with it; each is dropped and the parser goes on with the bytes after it.
        size_t offset = 0;
        while (offset < len) {
            size_t consumed = 0;
            // consumed tells how far the parser got, so one read can end an interim response and
            // begin the final one.
            if (!response.Process(buffer + offset, len - offset, consumed)) {
                parseFailed = true;
                break;
            }
            offset += consumed;
            if (!response.IsComplete() || !response.IsInterimResponse()) {
                break;
            }
            // 10 interim responses are allowed; the 11th ends the exchange.
            if (++interimResponses > kMaxInterimResponses) {
                Close();
                errorString = "Too many interim responses";
                return false;
            }
            response.Clear();
        }
        if (parseFailed) {
            failed = true;
            break;
        }
        // Nothing here speaks another protocol after the switch; the exchange cannot go on.
        if (response.IsHeadersComplete() && response.GetStatusCode() == 101) {
            Close();
            errorString = "Unexpected response status 101 (Switching Protocols)";
            return false;
        }
        if (bodyTooLarge()) {
            Close();
            errorString = "Response body is larger than " + std::to_string(request.maxBodySize) + " bytes";
            return false;
        }
    } while (!response.IsComplete());
    // No failure means the parser reported the response complete.
    if (!failed) {
        return true;
    }
    // After any failed read or parse the connection is closed.
    Close();
    bool accepted = false;
    if (response.IsHeadersComplete()) {
        const int contentLen = response.GetContentLen();
        // With a length, the read error is forgiven only when the whole body arrived:
        // Content-Length 500 with 500 body bytes is accepted, 400 is not.
        if (contentLen >= 0) {
            accepted = response.GetCleanBodySize() >= contentLen;
        } else {
            // Only a body that the server ends by closing the connection may end without a length; a cut
            // chunked body, a time-out or a parse error is a failure.
            accepted = peerClosed && !parseFailed && !response.IsChunked();
        }
    }
    if (accepted) {
        // Cleared so GetErrorString reports no error for an accepted response; otherwise the text
        // from ReadChunk or the parser stays.
        errorString.clear();
    } else if (parseFailed) {
        errorString = "Unable to parse response. " + response.GetError();
    }
    return accepted;
}

// len is the buffer size on entry and the number of bytes read on success. peerClosed is set only
// by a clean close: a TLS close, which with SSL_OP_IGNORE_UNEXPECTED_EOF also covers a plain EOF,
// or recv returning 0.
bool HttpClient::ReadChunk(char* buffer, unsigned int& len)
{
    peerClosed = false;
    const int want = static_cast<int>(std::min<unsigned int>(len, INT_MAX));
    if (tls) {
        int received = 0;
        const TlsOutcome outcome = RunTls([&] { return SSL_read(ssl, buffer, want); }, received);
        if (outcome == TlsOutcome::TimedOut) {
            errorString = kReadTimeoutText;
            return false;
        }
        if (outcome == TlsOutcome::Failed) {
            peerClosed = SSL_get_error(ssl, received) == SSL_ERROR_ZERO_RETURN;
            SetErrorString_sllOrNetwork("Unable to read data", received);
            return false;
        }
        len = static_cast<unsigned int>(received);
        return true;
    }
    while (true) {
        // The time-out bounds the whole response, also while bytes keep coming.
        if (deadline.Expired()) {
            errorString = kReadTimeoutText;
            return false;
        }
        errno = 0;
        // errno is reset so that a return of 0 is not read with a stale error code.
        const ssize_t received = recv(sock, buffer, static_cast<size_t>(want), 0);
        if (received > 0) {
            len = static_cast<unsigned int>(received);
            return true;
        }
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = errno == EINTR ? 1 : WaitForSocket(POLLIN);
            if (ready == 0) {
                errorString = kReadTimeoutText;
                return false;
            }
            if (ready > 0) {
                continue;
            }
        }
        // recv returning 0 is an orderly close by the server; any other result here is an error.
        peerClosed = received == 0;
        SetErrorString_network("Unable to read data", 0);
        return false;
    }
}

// A code of 0 takes errno, and the system text is appended, such as the text for ETIMEDOUT after
// "Unable to connect".
void HttpClient::SetErrorString_network(const char* message, int code)
{
    if (code == 0) {
        code = errno;
    }
    errorString = message;
    if (code != 0) {
        const std::string text = SystemErrorText(code);
        errorString += ". ";
        errorString += text.empty() ? "Error code: " + std::to_string(code) : text;
    }
}

void HttpClient::SetErrorString_gethostbyname(int resolverError)
{
    errorString = "Unable to determine host address";
    if (resolverError == 0) {
        return;
    }
    // EAI_SYSTEM means the resolver put the real cause in errno.
    const std::string text =
        resolverError == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(resolverError);
    if (!text.empty()) {
        errorString += ". " + text;
    }
}

void HttpClient::SetErrorString_sllOrNetwork(const char* message, int result)
{
    // Saved first because OpenSslReason and SSL_get_error may change errno, and the SYSCALL case
    // needs the errno of the failed call.
    const int savedErrno = errno;
    errorString = message;
    std::string detail;
    // Without an SSL object, as when the context cannot be made, only the error queue can explain
    // the failure.
    if (!ssl) {
        detail = OpenSslReason();
    } else {
        switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_ZERO_RETURN:
            detail = "TLS-connection was closed";
            break;
        case SSL_ERROR_WANT_READ:
            detail = "Read operation not completed";
            break;
        case SSL_ERROR_WANT_WRITE:
            detail = "Write operation not completed";
            break;
        case SSL_ERROR_WANT_CONNECT:
            detail = "Connection operation not completed";
            break;
        case SSL_ERROR_WANT_ACCEPT:
            detail = "Pending connection operation not completed";
            break;
        case SSL_ERROR_SSL:
            detail = OpenSslReason();
            break;
        case SSL_ERROR_SYSCALL:
            detail = OpenSslReason();
            // A syscall error with an empty queue and -1 is a socket error, so the errno text is
            // reported instead.
            if (detail.empty() && result == -1) {
                errno = savedErrno;
                SetErrorString_network(message, 0);
                return;
            }
            break;
        default:
            break;
        }
    }
    if (!detail.empty()) {
        errorString += ". " + detail;
    }
}

// Joins a thread that is still closing sockets; for the static closer in closesocket_asynch this
// runs at process exit.
AsynchSocketCloser::~AsynchSocketCloser()
{
    if (thread) {
        thread->join();
        thread.reset();
    }
}

// Queues the socket under the mutex and starts a worker only when none is running. A finished
// earlier thread is joined first because destroying a joinable std::thread ends the process.
void AsynchSocketCloser::close(int socket)
{
    std::lock_guard<std::mutex> lock(mutex);
    sockets.push_back(socket);
    if (!running) {
        if (thread) {
            thread->join();
            thread.reset();
        }
        running = true;
        thread = std::make_shared<std::thread>(&AsynchSocketCloser::closeThread, this);
    }
}

// Sockets are closed outside the lock, so callers of close are not held up by a slow close.
// running turns false under the same lock that sees the empty list, so a socket queued afterwards
// starts a new thread.
void AsynchSocketCloser::closeThread()
{
    while (true) {
        int socket = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sockets.empty()) {
                running = false;
                return;
            }
            socket = sockets.front();
            sockets.pop_front();
        }
        ::close(socket);
    }
}

void closesocket_asynch(int socket)
{
    // One closer for the whole process, built on the first call.
    static AsynchSocketCloser closer;
    closer.close(socket);
}
