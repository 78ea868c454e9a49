/*
 * Runs QrCodeOperation against a CloudSim process and checks the popup pages it passes through,
 * the ticket request it sends and the QR code it draws. Each case points the driver config at the
 * simulator, queues the operation on the fixture's manager and waits for the QR page or the
 * message page. The drawn pixmap is read back with zbarimg through qrtest::decode and compared
 * with the ticket URL. The parameterised failures list simulator options together with the
 * sub-text each must give under one fixed title. The cancel case checks that a delayed reply
 * arriving after cancel leaves the main page as it is.
 */
#include "QrCodeOperation.h"
#include "CloudSim.h"
#include "OperationFixture.h"
#include "QrDecoder.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The title shown for every failure below; the cause goes into the sub-text.
const char* const FailedTitle = "Не удалось сгенерировать QR-код";

class QrCodeOperationTest : public OperationFixture
{
protected:
    // once is passed through to the operation and shows up as "once" in the request body.
    void startQr(bool once)
    {
        manager->add(new QrCodeOperation(popup, gui, handler, http, *settings, once), Operation::StartQueued);
    }
    QByteArray decodeLabel() const
    {
        // The label shows the code stretched to its size; scale it back to a few pixels per module.
        return qrtest::decode(ui.labelQrCode->pixmap(Qt::ReturnByValue).toImage(), 2);
    }
};

TEST_F(QrCodeOperationTest, ShowsTheTicketUrlAsQrCode)
{
    const QString ticketUrl = "https://cloud.test/mobile/ticket/5f3e9c1d-71aa-4c55-9d0b-0e2f1c7a8b46";
    // Both values of once go through the same flow, each with a fresh simulator and config.
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once);
        // The simulator is started with these credentials and answers with this ticket URL.
        CloudSim cloud({"--login", "drv-login", "--password", "drv-secret", "--ticket-url", ticketUrl});
        ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
        pushDriverConfig(cloud.url(), "drv-login", "drv-secret");
        startQr(once);
        EXPECT_TRUE(popupShown());
        EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
        EXPECT_EQ(statusText(), "Выполняется генерация QR-кода...");
        EXPECT_EQ(ui.buttonPopupCancel->text(), "Отмена");
        EXPECT_FALSE(ui.buttonPopupApply->isVisible());

        ASSERT_TRUE(waitForPopupPage(ui.widgetPopupQr));
        ASSERT_TRUE(cloud.waitForRequests(1));
        const QJsonObject request = cloud.requests().at(0);
        EXPECT_EQ(request.value("method").toString(), "POST");
        EXPECT_EQ(request.value("path").toString(), "/api/v2/driver/mobile_ticket");
        // Basic authentication: base64 of login:password from the config pushed above.
        EXPECT_EQ(requestHeader(request, "Authorization"),
                  "Basic " + QByteArray("drv-login:drv-secret").toBase64());
        EXPECT_EQ(requestHeader(request, "Content-Type"), "application/json");
        EXPECT_EQ(requestBody(request), (QJsonObject{{"protoVersion", 1}, {"once", once}}));

        // The pixmap is scaled to fill the label exactly rather than kept at the code's own size.
        EXPECT_EQ(ui.labelQrCode->pixmap(Qt::ReturnByValue).size(), ui.labelQrCode->size());
        EXPECT_EQ(decodeLabel(), ticketUrl.toUtf8());
        EXPECT_EQ(ui.buttonPopupCancel->text(), "OK");
        ui.buttonPopupCancel->click();
        // OK hides the popup and returns to the main page.
        EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
        // Pending deleteLater calls run here, after which the manager has no current operation.
        runDeletes();
        EXPECT_EQ(manager->curOp(), nullptr);
    }
}

TEST_F(QrCodeOperationTest, NonSquareLabelStretchesTheCode)
{
    CloudSim cloud({"--ticket-url", "https://cloud.test/t/1"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "sim-login", "sim-password");
    // 290 by 150 is not square; the pixmap keeps this size, so the code is stretched rather than
    // padded.
    ui.labelQrCode->resize(290, 150);
    startQr(false);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupQr));
    EXPECT_EQ(ui.labelQrCode->pixmap(Qt::ReturnByValue).size(), QSize(290, 150));
}

TEST_F(QrCodeOperationTest, EmptyCredentialsSendNoAuthorization)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    // No login or password are pushed here.
    pushDriverConfig(cloud.url());
    startQr(false);
    ASSERT_TRUE(cloud.waitForRequests(1));
    // No header at all rather than an empty one: isNull tells the two apart.
    EXPECT_TRUE(requestHeader(cloud.requests().at(0), "Authorization").isNull());
    // Without credentials the operation still ends on the failure message.
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), FailedTitle);
}

// One failing reply: a name for the test, the simulator options that produce it, and the sub-text
// expected under the title.
struct FailureCase
{
    const char* name;
    QStringList cloudOptions;
    QString subText;
};

// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class QrCodeOperationFailure : public QrCodeOperationTest, public testing::WithParamInterface<FailureCase>
{};

TEST_P(QrCodeOperationFailure, ShowsTheErrorUnderTheTitle)
{
    CloudSim cloud(GetParam().cloudOptions);
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "sim-login", "sim-password");
    startQr(false);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), FailedTitle);
    EXPECT_EQ(messageSubText(), GetParam().subText);
    EXPECT_EQ(ui.buttonPopupCancel->text(), "OK");
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
}

// Every malformed ticket, including a URL made longer by 2400 characters, shows the same format
// text; only the cloud error passes its own message through, and a bare HTTP error adds the status
// code on a second line.
INSTANTIATE_TEST_SUITE_P(
    Replies, QrCodeOperationFailure,
    testing::Values(
        FailureCase{"TicketIsAString",
                    {"--body", R"({"status":"ok","ticket":"https://x"})"},
                    "Неверный формат данных"},
        FailureCase{"TicketIsEmpty", {"--body", R"({"status":"ok","ticket":{}})"}, "Неверный формат данных"},
        FailureCase{"NoTicket", {"--body", R"({"status":"ok"})"}, "Неверный формат данных"},
        FailureCase{"EmptyTicketUrl",
                    {"--body", R"({"status":"ok","ticket":{"ticketURL":""}})"},
                    "Неверный формат данных"},
        FailureCase{"TicketUrlTooLongForAnySymbol",
                    {"--ticket-url", "https://cloud.test/" + QString(2400, 'a')},
                    "Неверный формат данных"},
        FailureCase{"CloudError",
                    {"--envelope-status", "error", "--error-message", "Нет доступа к ключу"},
                    "Нет доступа к ключу"},
        FailureCase{"HttpStatusWithoutEnvelope",
                    {"--status", "503", "--body", ""},
                    "Ошибка выполнения запроса\nHTTP status code: 503"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(QrCodeOperationTest, CancelEndsAtOnceAndIgnoresTheLateReply)
{
    // The reply comes 700 ms late, so the cancel lands while the request is still pending.
    CloudSim cloud({"--delay", "700"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "sim-login", "sim-password");
    startQr(false);
    ASSERT_TRUE(cloud.waitForRequests(1));
    // Cancel ends the operation at once, without waiting for the reply.
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
    // 1500 ms covers the 700 ms delay with margin, so the late reply arrives during this wait.
    processEventsFor(1500);
    EXPECT_EQ(generalPage(), ui.widgetGeneralMain) << "the late reply must change nothing";
}

} // namespace
