// Automatic driver activation through replies that a cloud may send besides the plain answer: interim
// responses before it, and a redirect that would take the request from HTTPS to plain HTTP.
#include "E2eTest.h"

#include <gtest/gtest.h>

namespace {

const QString RegisterPath = QStringLiteral("/api/v2/driver/register");

class CloudReplyRoads : public E2eTest
{
protected:
    void SetUp() override { startDisplay(Tray::None); }
};

} // namespace

TEST_F(CloudReplyRoads, ActivationGoesThroughInterimResponses)
{
    // The interim responses go out at once, the answer a little later, so they arrive apart.
    ASSERT_NO_FATAL_FAILURE(startPeers(
        {"--interim", "100,103", "--delay", "300", "--login", "account-7", "--password", "account-secret"},
        {"--state", "reader=readerNotActivated"}));
    QProcess* panel = session.startPanel({"--silent"});
    ASSERT_NE(panel, nullptr);

    const QJsonObject command = driverCommand("activateReader");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("login").toString(), "account-7");
    EXPECT_EQ(command.value("password").toString(), "account-secret");
    ASSERT_TRUE(cloud->waitForRequests(1));
    EXPECT_EQ(cloud->requests().first().value("path").toString(), RegisterPath);
}

TEST_F(CloudReplyRoads, RedirectFromHttpsToPlainHttpIsRefused)
{
    CloudSim clear({"--login", "clear-login", "--password", "clear-secret"}, CloudSim::Scheme::Http);
    ASSERT_TRUE(clear.start()) << clear.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(startPeers(
        {"--fault-path", RegisterPath, "--status", "307", "--redirect", clear.url() + RegisterPath},
        {"--state", "reader=readerNotActivated"}));
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);

    ASSERT_TRUE(cloud->waitForRequests(1));
    EXPECT_TRUE(showsColourOf(PopupPicture, "error.png", 0.1));
    session.saveScreenshot("e2e_redirect_to_http_refused");
    EXPECT_TRUE(clear.requests().isEmpty()) << "the request went out in clear";
    EXPECT_TRUE(driverCommands("activateReader").isEmpty()) << session.output(panel).toStdString();
}
