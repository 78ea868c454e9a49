// The operations' roads through the real programs: automatic driver activation against cloud-sim, the QR code
// of the "qr-code" option read back from the screen, and the answer to a mobile device's registration
// request.
#include "CloudSim.h"
#include "E2eSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString WindowTitle = QStringLiteral("Панель управления Orvanta");
const QString StateKnown = QStringLiteral("MainWindow::onCommandHandlerState: 5");

class Operations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString reason = E2eSession::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << "end-to-end test skipped: " << reason.toStdString();
        // No tray: these roads go through the window alone.
        ASSERT_TRUE(session.startDisplay()) << "Xvfb did not start";
    }

    // cloud-sim over HTTPS, and driver-sim with a configuration whose API address is cloud-sim's.
    void startPeers(const QStringList& cloudOptions, const QStringList& driverOptions = {})
    {
        cloud = std::make_unique<CloudSim>(cloudOptions);
        ASSERT_TRUE(cloud->start()) << cloud->error().toStdString();
        const QJsonObject transport{{"address", "wss://transport.test/"},
                                    {"apiAddress", cloud->url() + "/"},
                                    {"login", "sim-login"},
                                    {"password", "sim-password"}};
        const QString path = QDir(session.runtimeDir()).filePath("driver.cfg");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}})
                       .toJson());
        file.close();
        ASSERT_TRUE(session.startDriverSim(QStringList{"--config", path} + driverOptions));
    }

    // The first command of that name that driver-sim logged, waiting for it; empty when none came.
    QJsonObject driverCommand(const QString& cmd, int timeoutMs = 15000)
    {
        QProcess* driver = session.driverSimProcess();
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (const QString& line : session.output(driver).split('\n')) {
                const QJsonObject command = QJsonDocument::fromJson(line.toUtf8()).object();
                if (command.value("cmd").toString() == cmd)
                    return command;
            }
            if (deadline.hasExpired())
                return {};
            driver->waitForReadyRead(100);
        }
    }

    // Reads the QR code on the screen with zbarimg; empty while there is none.
    QByteArray qrCodeOnScreen()
    {
        const QString path = QDir(session.runtimeDir()).filePath("screen.png");
        session.x11Tool("import", {"-window", "root", path});
        QProcess zbar;
        zbar.start("zbarimg", {"--nodbus", "--raw", "-q", path});
        zbar.waitForFinished(15000);
        return zbar.readAllStandardOutput().trimmed();
    }

    E2eSession session;
    std::unique_ptr<CloudSim> cloud;
};

} // namespace

TEST_F(Operations, NotActivatedReaderIsActivatedByItself)
{
    startPeers(
        {"--login", "account-7", "--password", "account-secret", "--transport-address", "wss://t.test/ws"},
        {"--state", "reader=readerNotActivated"});
    QProcess* panel = session.startPanel({"--silent"});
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
    startPeers({"--ticket-url", ticketUrl});
    QProcess* panel = session.startPanel({"--qr-code"});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForOutput(panel, StateKnown)) << session.output(panel).toStdString();
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));

    QByteArray decoded;
    QDeadlineTimer deadline(20000);
    while (decoded.isEmpty() && !deadline.hasExpired())
        decoded = qrCodeOnScreen();
    session.saveScreenshot("e2e_qr_code");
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
    startPeers({});
    QProcess* panel = session.startPanel({"--silent"});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(session.waitForOutput(panel, StateKnown)) << session.output(panel).toStdString();

    // The request brings the window out of the tray with the question.
    session.driverControl("event register Pixel 7");
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    const QString window =
        session.x11Tool("xdotool", {"search", "--onlyvisible", "--name", QString("^%1$").arg(WindowTitle)})
            .split('\n')
            .first();
    ASSERT_FALSE(window.isEmpty());
    QThread::msleep(300);
    session.saveScreenshot("e2e_registration_question");

    // "Подтвердить" is the popup's left button (300, 300; 101 x 23 inside the page at 20, 20).
    QJsonObject command;
    for (int attempt = 0; attempt < 5 && command.isEmpty(); ++attempt) {
        session.x11Tool("xdotool", {"mousemove", "--window", window, "370", "331", "click", "1"});
        command = driverCommand("registerRemoteDevice", 2000);
    }
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("accept"), true);
    EXPECT_EQ(command.value("displayName").toString(), "Pixel 7");
    EXPECT_EQ(command.value("type").toString(), "registerRemoteDevice");
}
