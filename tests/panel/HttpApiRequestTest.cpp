// Every outcome of a cloud call, from a real exchange with cloud-sim over HTTPS to the one signal
// of HttpApiRequest on the main thread.
#include "CloudRequestHelpers.h"
#include "CloudSim.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

const char* const registerPath = "/api/v2/driver/register";
const QString dataFormat = QStringLiteral("Неверный формат данных");
const QString unknownError = QStringLiteral("Неизвестная ошибка");

// One outcome row: the options passed to cloud-sim, the path posted to, whether a data signal is
// expected, and otherwise the expected error text and request-error flag.
struct OutcomeRow
{
    const char* name;
    QStringList simArguments;
    const char* path;
    bool isData;
    QString message; // of the ApiError
    bool requestError;
};

void PrintTo(const OutcomeRow& row, std::ostream* out)
{
    *out << row.name;
}

class CloudOutcomeTest : public testing::TestWithParam<OutcomeRow>
{
protected:
    HttpClientInt client;
};

// Each row starts its own cloud-sim, posts the register body and waits for the outcome, which must
// come as exactly one signal.
TEST_P(CloudOutcomeTest, EndsInOneSignalWithTheTableText)
{
    const OutcomeRow& row = GetParam();
    CloudSim sim(row.simArguments);
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();

    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(sim.url());
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    client.post({}, request, row.path, registerBody());

    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_EQ(outcome.signalCount, 1);
    EXPECT_EQ(outcome.isData, row.isData);
    if (row.isData) {
        // These are the members of cloud-sim's default success envelope.
        EXPECT_EQ(outcome.data.value("status").toString(), "ok");
        EXPECT_EQ(outcome.data.value("account").toObject().value("name").toString(), "sim-login");
    } else {
        EXPECT_EQ(outcome.error.message, row.message);
        EXPECT_EQ(outcome.error.requestError, row.requestError);
    }
}

// A success status with a well-formed "ok" envelope gives data. An envelope error message is used
// at any status. A success status with a bad, empty or non-"ok" envelope gives the data-format
// text without a request error; "OK" in capitals counts as non-"ok". An error status without a
// usable message gives "HTTP status code: N" as a request error. An unknown path gives its own
// text. A 304 is not followed, and a redirect without Location or looping ends in the
// unknown-error text.
const OutcomeRow outcomeRows[] = {
    {"OkEnvelope", {}, registerPath, true, {}, false},
    {"OkEnvelopeChunked", {"--framing", "chunked"}, registerPath, true, {}, false},
    {"OkEnvelopeEndedByClose", {"--framing", "close"}, registerPath, true, {}, false},
    {"RedirectFollowed", {"--fault-path", "/old", "--redirect", registerPath}, "/old", true, {}, false},
    {"OkStatusWithErrorMessage",
     {"--error-message", "Сервер занят"},
     registerPath,
     false,
     "Сервер занят",
     false},
    {"OkStatusNotJson", {"--body", "<html>"}, registerPath, false, dataFormat, false},
    {"OkStatusEmptyBody", {"--body", ""}, registerPath, false, dataFormat, false},
    {"OkStatusArray", {"--body", "[{\"status\":\"ok\"}]"}, registerPath, false, dataFormat, false},
    {"OkStatusEmptyObject", {"--body", "{}"}, registerPath, false, dataFormat, false},
    {"OkStatusCapitalOk", {"--envelope-status", "OK"}, registerPath, false, dataFormat, false},
    {"OkStatusNoStatusMember", {"--body", "{\"account\":{}}"}, registerPath, false, dataFormat, false},
    {"OkStatusFailedWithoutMessage", {"--envelope-status", "error"}, registerPath, false, dataFormat, false},
    {"ErrorStatusWithErrorMessage",
     {"--status", "500", "--error-message", "Сбой"},
     registerPath,
     false,
     "Сбой",
     false},
    {"ErrorStatusEmptyBody",
     {"--status", "500", "--body", ""},
     registerPath,
     false,
     "HTTP status code: 500",
     true},
    {"ErrorStatusOkEnvelope",
     {"--status", "500", "--envelope-status", "ok"},
     registerPath,
     false,
     "HTTP status code: 500",
     true},
    {"ErrorStatusNotJson",
     {"--status", "503", "--body", "busy"},
     registerPath,
     false,
     "HTTP status code: 503",
     true},
    {"ErrorStatusEnvelopeWithoutMessage",
     {"--status", "404", "--envelope-status", "error"},
     registerPath,
     false,
     "HTTP status code: 404",
     true},
    {"UnknownPath", {}, "/api/v2/driver/nothing", false, "Unknown path: /api/v2/driver/nothing", false},
    {"NotModifiedIsNotFollowed", {"--status", "304"}, registerPath, false, "HTTP status code: 304", true},
    {"RedirectWithoutLocation", {"--status", "302"}, registerPath, false, unknownError, true},
    {"RedirectLoop", {"--redirect", "/loop"}, registerPath, false, unknownError, true},
};

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Table, CloudOutcomeTest, testing::ValuesIn(outcomeRows),
                         [](const testing::TestParamInfo<OutcomeRow>& info) { return info.param.name; });

TEST(CloudExchangeFailure, RefusedConnectionGivesTheClientText)
{
    // Binding and then closing gives a local port on which nothing listens, so the connection is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    HttpClientInt client;
    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress("http://127.0.0.1:" + QString::number(port));
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    client.post({}, request, registerPath, registerBody());

    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_EQ(outcome.signalCount, 1);
    EXPECT_TRUE(outcome.error.message.startsWith("Unable to connect. "))
        << outcome.error.message.toStdString();
    EXPECT_TRUE(outcome.error.requestError);
}

TEST(CloudExchangeFailure, UntrustedCertificateFailsTheHandshake)
{
    CloudSim sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    // Trust nothing for this test only: the client must refuse the test CA's certificate.
    const QByteArray trustedFile = qgetenv("SSL_CERT_FILE");
    const QByteArray trustedDir = qgetenv("SSL_CERT_DIR");
    // Pointing both variables at missing paths leaves the client with no trusted authorities.
    qputenv("SSL_CERT_FILE", "/nonexistent/ca.pem");
    qputenv("SSL_CERT_DIR", "/nonexistent");
    // The guard restores both variables when the test leaves, even through a failed ASSERT.
    const auto restore = qScopeGuard([&] {
        qputenv("SSL_CERT_FILE", trustedFile);
        qputenv("SSL_CERT_DIR", trustedDir);
    });

    HttpClientInt client;
    auto request = std::make_shared<HttpApiRequest>();
    request->setAddress(sim.url());
    CloudOutcome outcome;
    watchRequest(*request, outcome);
    client.post({}, request, registerPath, registerBody());

    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(outcome.error.message.startsWith("Unable to connect. "))
        << outcome.error.message.toStdString();
    EXPECT_TRUE(outcome.error.requestError);
    // The handshake fails before any HTTP request is sent, so cloud-sim logs none.
    EXPECT_TRUE(sim.requests().isEmpty());
}

TEST(HttpApiRequest, InitRequestDataSetsProtoVersionOne)
{
    QJsonObject body{{"protoVersion", 7}, {"once", true}};
    HttpApiRequest::initRequestData(body);
    // protoVersion is overwritten with 1 while other members stay as they were.
    EXPECT_EQ(body.value("protoVersion"), QJsonValue(1));
    EXPECT_EQ(body.value("once"), QJsonValue(true));
}

TEST(HttpApiRequest, DataFormatErrorIsNotARequestFailure)
{
    const HttpApiRequest::ApiErrorDataFormat error;
    EXPECT_EQ(error.message, dataFormat);
    // A data-format error reports requestError as false, unlike transport and HTTP-status
    // failures.
    EXPECT_FALSE(error.requestError);
}

} // namespace
