// HttpClientInt against cloud-sim: what goes out on the wire, cancellation, parallel requests, the
// time-out of a silent server and the bound on a reply's size.
#include "CloudRequestHelpers.h"
#include "CloudSim.h"
#include "HttpReply.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

const char* const registerPath = "/api/v2/driver/register";
const char* const mobileTicketPath = "/api/v2/driver/mobile_ticket";

class HttpClientTest : public testing::Test
{
protected:
    // Posts (or gets, with a null body) a request and waits for its outcome and its logged request.
    QJsonObject send(CloudSim& sim, const QString& address, const QString& path, const QByteArray* body,
                     const QString& login = {}, const QString& password = {})
    {
        // The helper builds a new HttpApiRequest on each call, so the login and password it is
        // given apply to this one request only.
        auto request = std::make_shared<HttpApiRequest>();
        request->setAddress(address);
        request->setLogin(login);
        request->setPassword(password);
        CloudOutcome outcome;
        watchRequest(*request, outcome);
        // Counting the log before sending lets tests that reuse one sim for several calls pick out
        // this call's entry. That is the entry at index `before`, once the log has grown by one.
        const int before = sim.requests().size();
        // A null body selects GET. A non-null one, even an empty one, selects POST; that is the
        // only difference between the empty-body test and the GET test.
        if (body)
            client.post({}, request, path, *body);
        else
            client.get({}, request, path);
        EXPECT_TRUE(waitForOutcome(outcome));
        EXPECT_TRUE(sim.waitForRequests(before + 1));
        return sim.requests().value(before);
    }

    HttpClientInt client;
};

TEST_F(HttpClientTest, RegistersTheTypesThatCrossThreads)
{
    // Each name must be known to Qt's meta-type system, as it must be for a value carried by a
    // queued signal between threads. UnknownType means the name was never registered, and the
    // names are matched exactly as spelled here.
    for (const char* name : {"ApiError", "HttpRequest::Error", "std::shared_ptr<HttpRequest>",
                             "std::shared_ptr<HttpClientRespoinseInt>"})
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
}

TEST_F(HttpClientTest, PostSendsJsonBodyWithContentTypeBeforeAuthorization)
{
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    const QByteArray body = R"({"protoVersion": 1, "once": true})";
    const QJsonObject logged = send(sim, sim.url(), mobileTicketPath, &body, "sim-login", "sim-password");

    EXPECT_EQ(logged.value("method").toString(), "POST");
    EXPECT_EQ(logged.value("body").toString().toUtf8(), body);
    EXPECT_EQ(CloudSim::headerValues(logged, "Content-Type"), QStringList{"application/json"});
    EXPECT_EQ(CloudSim::headerValues(logged, "Content-Length"), QStringList{QString::number(body.size())});
    EXPECT_EQ(CloudSim::headerValues(logged, "Connection"), QStringList{"Close"});
    // Header names are collected in the order the sim logged them; the first element of each
    // logged field is its name.
    QStringList names;
    for (const QJsonValue& field : logged.value("headers").toArray())
        names << field.toArray().at(0).toString();
    // indexOf gives -1 for a missing header, so a missing Authorization also fails this check.
    // Content-Type is already required above.
    EXPECT_LT(names.indexOf("Content-Type"), names.indexOf("Authorization"));
}

TEST_F(HttpClientTest, PostWithEmptyBodySendsLengthZeroAndNoContentType)
{
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // A default QByteArray is empty, but the helper still posts it because the pointer is
    // non-null.
    const QByteArray empty;
    const QJsonObject logged = send(sim, sim.url(), registerPath, &empty);

    EXPECT_EQ(logged.value("method").toString(), "POST");
    EXPECT_EQ(CloudSim::headerValues(logged, "Content-Length"), QStringList{"0"});
    EXPECT_TRUE(CloudSim::headerValues(logged, "Content-Type").isEmpty());
    EXPECT_TRUE(logged.value("body").toString().isEmpty());
}

TEST_F(HttpClientTest, GetSendsNeitherContentTypeNorLength)
{
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // A null body makes the helper send a GET.
    const QJsonObject logged = send(sim, sim.url(), registerPath, nullptr);

    EXPECT_EQ(logged.value("method").toString(), "GET");
    EXPECT_TRUE(CloudSim::headerValues(logged, "Content-Type").isEmpty());
    EXPECT_TRUE(CloudSim::headerValues(logged, "Content-Length").isEmpty());
}

TEST_F(HttpClientTest, AuthorizationIsBasicOverLoginColonPassword)
{
    struct Case
    {
        QString login;
        QString password;
        QStringList header;
    };
    // Each expected header is Basic followed by the Base64 of login, colon and password. One empty
    // part still yields a header, while both parts empty means no Authorization header at all. The
    // Cyrillic case expects the UTF-8 bytes of the pair to be encoded.
    const Case cases[] = {
        {"user", "pass", {"Basic dXNlcjpwYXNz"}},
        {"user", "", {"Basic dXNlcjo="}},
        {"", "pass", {"Basic OnBhc3M="}},
        {"", "", {}},
        {"логин", "пароль", {"Basic " + QString::fromLatin1(QString("логин:пароль").toUtf8().toBase64())}},
    };
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // One sim and one body serve every case; the helper picks out each call's own log entry.
    const QByteArray body = registerBody();
    for (const Case& c : cases) {
        const QJsonObject logged = send(sim, sim.url(), registerPath, &body, c.login, c.password);
        EXPECT_EQ(CloudSim::headerValues(logged, "Authorization"), c.header) << c.login.toStdString();
    }
}

TEST_F(HttpClientTest, AddressAndPathAreJoinedUnchanged)
{
    struct Case
    {
        QString prefix; // appended to the server's URL to form the address
        QString path;
        QString target;
    };
    // The address is used as given and the path is appended with no slash added or merged. A
    // trailing and a leading slash give a double slash, and a path without a slash is glued to the
    // last segment and keeps its query. With both empty, the logged target is the bare root.
    const Case cases[] = {
        {"/api", "/v2/driver/register", "/api/v2/driver/register"},
        {"/api/", "/v2", "/api//v2"},
        {"", "", "/"},
        {"/a", "b?x=1", "/ab?x=1"},
    };
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    const QByteArray body = registerBody();
    for (const Case& c : cases) {
        const QJsonObject logged = send(sim, sim.url() + c.prefix, c.path, &body);
        EXPECT_EQ(logged.value("path").toString(), c.target);
    }
}

TEST_F(HttpClientTest, PlainRequestEmitsOwnedReplyBytesAndErrors)
{
    // Requests to /fail are answered with status 409 and the body conflict, over plain HTTP. Other
    // paths get the sim's normal answers.
    CloudSim sim({"--fault-path", "/fail", "--status", "409", "--body", "conflict"}, CloudSim::Scheme::Http);
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();

    // A plain HttpRequest rather than the API kind, so the test sees the raw signals: data with
    // the reply bytes, and error with code, message and body.
    auto request = std::make_shared<HttpRequest>();
    request->setAddress(sim.url());
    QByteArray data;
    HttpRequest::Error error;
    int signalCount = 0;
    QObject::connect(request.get(), &HttpRequest::data, [&](QByteArray bytes) {
        data = bytes;
        ++signalCount;
    });
    QObject::connect(request.get(), &HttpRequest::error, [&](HttpRequest::Error err) {
        error = err;
        ++signalCount;
    });
    // One request object is posted twice, once to a normal path and once to the fault path. Both
    // outcomes arrive on its signals, so signalCount reaches 2 only if each call gets exactly one.
    client.post({}, request, registerPath, registerBody());
    client.post({}, request, "/fail", registerBody());
    ASSERT_TRUE(sim.waitForRequests(2));
    // The loop waits up to 500 rounds of 10 ms, about 5 s, for both signals. The further 50 ms
    // gives a third, unwanted signal time to show up before the count is checked.
    for (int i = 0; i < 500 && signalCount < 2; ++i)
        spinEventLoop(10);
    spinEventLoop(50);

    ASSERT_EQ(signalCount, 2);
    EXPECT_TRUE(data.startsWith("{\"account\""));
    EXPECT_EQ(error.code, 409);
    // A failing HTTP status carries no message text; the status is in code and the reply body is
    // in data.
    EXPECT_TRUE(error.message.isEmpty());
    EXPECT_EQ(error.data, "conflict");
}

TEST_F(HttpClientTest, CancelledRequestIsNeverCalledAndItsThreadEnds)
{
    // Each answer is held back by 300 ms, leaving time to cancel after the server has the request
    // but before the reply arrives.
    CloudSim sim({"--delay", "300"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();

    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(sim.url());
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    client.post({}, request, registerPath, registerBody());
    ASSERT_TRUE(sim.waitForRequests(1));
    client.cancel(request);

    // Once the worker has ended and its object is deleted, nothing holds the request any more.
    std::weak_ptr<HttpRequest> watcher = request;
    // Dropping the test's own reference leaves only what the client still holds, and the weak
    // pointer expires once that goes too. The wait lasts up to about 5 s.
    request.reset();
    for (int i = 0; i < 500 && !watcher.expired(); ++i)
        spinEventLoop(10);
    EXPECT_TRUE(watcher.expired());
    // No data or error signal may follow a cancel.
    EXPECT_EQ(outcome.signalCount, 0);
}

TEST_F(HttpClientTest, CancelInsideTheHandlerIsHarmless)
{
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(sim.url());
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    // Cancelling from within the data handler, while the reply is being delivered, must neither
    // crash nor add a second signal.
    QObject::connect(request.get(), &HttpApiRequest::apiData, [&] { client.cancel(request); });
    client.post({}, request, registerPath, registerBody());
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_EQ(outcome.signalCount, 1);
    EXPECT_TRUE(outcome.isData);
}

TEST_F(HttpClientTest, TwoRequestsRunAtOnceAndEachGetsItsOwnAnswer)
{
    // The ticket is answered late: the register call posted after it must be answered first.
    CloudSim sim({"--fault-path", mobileTicketPath, "--delay", "1500"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();

    auto ticketRequest = std::make_shared<HttpApiRequest>();
    ticketRequest->setAddress(sim.url());
    ticketRequest->setLogin("sim-login");
    ticketRequest->setPassword("sim-password");
    auto registerRequest = std::make_shared<HttpApiRequest>();
    registerRequest->setAddress(sim.url());
    CloudOutcome ticketOutcome;
    CloudOutcome registerOutcome;
    watchRequest(*ticketRequest, ticketOutcome);
    watchRequest(*registerRequest, registerOutcome);
    // The ticket body is completed by HttpApiRequest::initRequestData before it is encoded.
    QJsonObject ticketBody{{"once", true}};
    HttpApiRequest::initRequestData(ticketBody);

    client.post({}, ticketRequest, mobileTicketPath, QJsonDocument(ticketBody).toJson());
    client.post({}, registerRequest, registerPath, registerBody());

    // The register answer arrives while the ticket answer is still held back, so the ticket count
    // is still 0. This shows the two requests are in flight together.
    ASSERT_TRUE(waitForOutcome(registerOutcome));
    EXPECT_EQ(ticketOutcome.signalCount, 0);
    ASSERT_TRUE(waitForOutcome(ticketOutcome));
    EXPECT_EQ(registerOutcome.signalCount, 1);
    EXPECT_EQ(ticketOutcome.signalCount, 1);
    // Each outcome holds only its own reply: the register answer has an account and no ticket, and
    // the ticket answer has a ticket URL over https.
    EXPECT_TRUE(registerOutcome.data.contains("account"));
    EXPECT_FALSE(registerOutcome.data.contains("ticket"));
    EXPECT_TRUE(
        ticketOutcome.data.value("ticket").toObject().value("ticketURL").toString().startsWith("https://"));
}

TEST_F(HttpClientTest, SilentServerEndsTheRequestAfterTheTimeOut)
{
    CloudSim sim({"--no-reply"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(sim.url());
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    const int timeoutSeconds = 1;
    // This test uses a client of its own with a 1 s time-out; the shared fixture client keeps its
    // default.
    HttpClientInt quickClient(timeoutSeconds);
    QElapsedTimer elapsed;
    elapsed.start();
    quickClient.post({}, request, registerPath, registerBody());

    const int timeoutMs = timeoutSeconds * 1000;
    // The outcome may take up to 31 s, so a slow machine cannot fail the wait itself. The bounds
    // below check the actual time: at least 1000 ms and under 4000 ms.
    ASSERT_TRUE(waitForOutcome(outcome, timeoutMs + 30000));
    EXPECT_GE(elapsed.elapsed(), timeoutMs);
    // Load can only lengthen this.
    EXPECT_LT(elapsed.elapsed(), timeoutMs + 3000);
    EXPECT_EQ(outcome.signalCount, 1);
    // The time-out ends the request with the client's text and marks it as a request error rather
    // than an HTTP status.
    EXPECT_EQ(outcome.error.message, "Read timeout expired");
    EXPECT_TRUE(outcome.error.requestError);
}

// A reply is taken up to MaxReplyBodyBytes whatever its framing; one byte more fails the request with the
// HTTP client's text.
TEST_F(HttpClientTest, ReplyBodyIsBoundedWhateverItsFraming)
{
    // Three framings are tried: length-delimited, chunked and closed by the server. Each gets a
    // body of exactly cap bytes and one of cap + 1.
    const int cap = HttpClientInt::MaxReplyBodyBytes;
    // Builds a JSON object of exactly `size` bytes. The opening, up to the pad's quote, is 25
    // characters and the closing quote and brace are 2, so pad gets size - 27 x's; for size 100
    // that is 73.
    const auto envelopeOfSize = [](int size) {
        std::string envelope = R"({"status": "ok", "pad": ")";
        envelope.append(size - envelope.size() - 2, 'x');
        return envelope + "\"}";
    };
    const auto chunked = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(static_cast<qulonglong>(body.size()), 16).toStdString() + "\r\n" + body +
               "\r\n0\r\n\r\n";
    };
    // With no length and no chunking, the body ends only when the server closes the connection.
    const auto closeDelimited = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    };
    const std::string atCap = envelopeOfSize(cap);
    const std::string overCap = envelopeOfSize(cap + 1);
    struct Case
    {
        const char* name;
        std::string raw;
        bool ok;
    };
    const Case cases[] = {
        {"length at the cap", TestServer::Ok(atCap), true},
        {"chunked at the cap", chunked(atCap), true},
        {"close-delimited at the cap", closeDelimited(atCap), true},
        {"length over the cap", TestServer::Ok(overCap), false},
        {"chunked over the cap", chunked(overCap), false},
        {"close-delimited over the cap", closeDelimited(overCap), false},
    };
    for (const Case& c : cases) {
        // A fresh server for each case replies to any request with that case's raw bytes, whatever
        // was asked.
        TestServer server([&](const std::string&) { return TestServer::Reply(c.raw); });
        auto request = std::make_shared<HttpApiRequest>();
        request->setAddress(QString::fromStdString(server.Url("")));
        CloudOutcome outcome;
        watchRequest(*request, outcome);
        client.post({}, request, registerPath, registerBody());
        // The wait allows up to 60 s, since each case moves a body of the full cap.
        ASSERT_TRUE(waitForOutcome(outcome, 60000)) << c.name;
        EXPECT_EQ(outcome.signalCount, 1) << c.name;
        EXPECT_EQ(outcome.isData, c.ok) << c.name << ": " << outcome.error.message.toStdString();
        if (c.ok) {
            // At the cap the whole pad is kept: size - 27 characters, as built above.
            EXPECT_EQ(outcome.data.value("pad").toString().size(), cap - 27) << c.name;
        } else {
            // One byte over fails the request in every framing, with the same text, and counts as
            // a request error.
            EXPECT_EQ(outcome.error.message, "Response body is larger than 16777216 bytes") << c.name;
            EXPECT_TRUE(outcome.error.requestError) << c.name;
        }
    }
}

} // namespace
