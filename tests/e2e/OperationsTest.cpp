// The operations' roads through the real programs: automatic driver activation against cloud-sim, the QR code
// of the "qr-code" option read back from the screen, and the answer to a mobile device's registration
// request.
#include "E2eTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

class Operations : public E2eTest
{
protected:
    // No tray: these roads go through the window alone.
    void SetUp() override { startDisplay(Tray::None); }

    // Reads the QR code on the screen with zbarimg; empty while there is none. The screen it looked at last
    // is the screenshot "e2e_qr_code".
    QByteArray qrCodeOnScreen()
    {
        const QString path = session.saveScreenshot("e2e_qr_code");
        QProcess zbar;
        zbar.setProcessEnvironment(session.toolEnvironment());
        zbar.start("zbarimg", {"--nodbus", "--raw", "-q", path});
        zbar.waitForFinished(E2eSession::Unbounded);
        return zbar.readAllStandardOutput().trimmed();
    }
};

} // namespace

TEST_F(Operations, NotActivatedReaderIsActivatedByItself)
{
    ASSERT_NO_FATAL_FAILURE(startPeers(
        {"--login", "account-7", "--password", "account-secret", "--transport-address", "wss://t.test/ws"},
        {"--state", "reader=readerNotActivated"}));
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    const QJsonObject command = driverCommand("activateReader");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("login").toString(), "account-7");
    EXPECT_EQ(command.value("password").toString(), "account-secret");
    EXPECT_EQ(command.value("transportAddress").toString(), "wss://t.test/ws");
    EXPECT_EQ(command.value("apiAddress").toString(), cloud->url());
    ASSERT_TRUE(cloud->waitForRequests(1));
    EXPECT_EQ(cloud->requests().first().value("path").toString(), "/api/v2/driver/register");
    EXPECT_FALSE(session.output(panel).contains("account-secret")) << "no secret in the diagnostic lines";
}

TEST_F(Operations, QrCodeOptionShowsTheTicketUrlOnceTheCloudTransportWorks)
{
    const QString ticketUrl = "https://cloud.test/mobile/ticket/0c5d7a9e-3f0b-4e61-a2d4-9b18c6e07f35";
    ASSERT_NO_FATAL_FAILURE(startPeers({"--ticket-url", ticketUrl}));
    QProcess* panel = startPanelWithStates({"--qr-code"});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));

    // Each look takes a screenshot and decodes it, which takes what the machine's load makes of it: the looks
    // go on until one reads a code or the panel ends, and ctest's per-test timeout ends them should neither
    // ever happen.
    QByteArray decoded;
    ASSERT_TRUE(session.waitUntil(
        "a QR code on the screen", {panel},
        [&] {
            decoded = qrCodeOnScreen();
            return !decoded.isEmpty();
        },
        E2eSession::Unbounded));
    EXPECT_EQ(decoded, ticketUrl.toUtf8());
    ASSERT_TRUE(cloud->waitForRequests(1));
    ASSERT_EQ(cloud->requests().size(), 1);
    EXPECT_EQ(cloud->requests().first().value("path").toString(), "/api/v2/driver/mobile_ticket");
    EXPECT_EQ(CloudSim::headerValues(cloud->requests().first(), "Authorization"),
              QStringList{"Basic " + QByteArray("sim-login:sim-password").toBase64()});
    EXPECT_FALSE(session.output(panel).contains("sim-password"));
    EXPECT_FALSE(session.output(panel).contains(QByteArray("sim-login:sim-password").toBase64()));
}

TEST_F(Operations, RegistrationRequestIsConfirmedByTheUser)
{
    ASSERT_NO_FATAL_FAILURE(startPeers({}));
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    // The request brings the window out of the tray with the question.
    session.driverControl("event register Pixel 7");
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
    session.saveScreenshot("e2e_registration_answered");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("accept"), true);
    EXPECT_EQ(command.value("displayName").toString(), "Pixel 7");
    EXPECT_EQ(command.value("type").toString(), "registerRemoteDevice");
}
