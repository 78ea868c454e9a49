// Roads of peer text that is not strict JSON but that Qt reads: a cloud error reply whose message holds a raw
// tab, and a configuration file for the driver's own server with a raw tab in a string.
#include "E2eTest.h"

#include <QDir>
#include <QFile>

namespace {

class LaxJsonRoads : public E2eTest
{
protected:
    void SetUp() override { startDisplay(Tray::None); }

    // A control panel with the "qr-code" option whose driver names a cloud-sim with those options, each
    // started anew; what the main page shows once the error popup is drawn and still.
    void showQrCodeError(const QStringList& cloudOptions, QImage& shown)
    {
        for (QProcess* process : {panel, session.driverSimProcess()}) {
            if (process) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        ASSERT_NO_FATAL_FAILURE(startPeers(cloudOptions));
        panel = startPanelWithStates({"--qr-code"});
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(cloud->waitForRequests(1));
        ASSERT_TRUE(showsColourOf(MainPage, "error.png", 0.004));
        QImage previous;
        ASSERT_TRUE(waitForPicture(mainWindow(), [&](const QImage& image) {
            const QImage page = image.copy(MainPage);
            const bool still = page == previous;
            previous = page;
            return still;
        }));
        shown = previous;
    }

    QProcess* panel = nullptr;
};

} // namespace

TEST_F(LaxJsonRoads, ACloudErrorMessageWithARawTabIsShownAsSent)
{
    const QString message = QStringLiteral("Сервис занят\tповторите позже");
    // The message as a JSON writer sends it: the tab escaped.
    QImage expected;
    ASSERT_NO_FATAL_FAILURE(showQrCodeError({"--error-message", message}, expected));
    session.saveScreenshot("e2e_lax_json_error_escaped");

    const QString rawTab = R"({"status": "error", "errorMessage": ")" + message + R"("})";
    const QStringList replies[] = {{"--body", rawTab}, {"--status", "500", "--body", rawTab}};
    for (const QStringList& options : replies) {
        QImage shown;
        ASSERT_NO_FATAL_FAILURE(showQrCodeError(options, shown));
        session.saveScreenshot("e2e_lax_json_error_raw");
        EXPECT_TRUE(shown == expected) << "the popup differs for " << options.join(' ').toStdString();
    }
}

TEST_F(LaxJsonRoads, AConfigurationFileWithARawTabForTheSameServerBringsTheQuestion)
{
    ASSERT_NO_FATAL_FAILURE(startPeers({}));
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    const QByteArray text =
        R"({"readers": [{"transport": {"address": "wss://transport.test/", "apiAddress": ")" +
        cloud->url().toUtf8() + "/\", \"login\": \"sim-login\", \"password\": \"sim\tpassword\"}}]}";
    const QString path = QDir(session.runtimeDir()).filePath("raw-tab.cfg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    clickMainWindow(SettingsButton);
    ASSERT_TRUE(chooseConfigFile(path));
    // A message box without a title: its window carries the program's name. Its first button, "Сохранить",
    // has the focus.
    const QString question = session.topLevelWindow("TavrinManager", "TavrinManager");
    ASSERT_FALSE(question.isEmpty()) << "no question box";
    ASSERT_TRUE(session.keysToWindow(question, {"key", "Return"}));

    const QJsonObject command = driverCommand("setConfig");
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(command.value("config").toString().toUtf8(), text);
    EXPECT_EQ(command.value("saveTransportCredentials"), true);
}
