/*
 * Checks how the settings manager ties the settings page and the config-file button to the driver
 * connection. In the default fixture the button is disabled once the client stops; in the fixture
 * built with true it stays disabled even while connected. A file chosen in the dialog queues a
 * SetDriverConfigOperation that sends the file's text.
 */
#include "ModalAnswer.h"
#include "OperationFixture.h"
#include "SetDriverConfigOperation.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

class SettingsManagerTest : public OperationFixture
{
protected:
    // Answers the next file dialog: chooses `path`, or cancels when it is empty.
    void answerFileDialog(const QString& path)
    {
        // The handler records the dialog's title and filters before answering, so the test can
        // check them after the click returns.
        whenModalOpens<QFileDialog>(&window, [this, path](QFileDialog* dialog) {
            dialogCaption = dialog->windowTitle();
            dialogFilters = dialog->nameFilters();
            chooseFile(dialog, path);
        });
    }

    QString dialogCaption;
    QStringList dialogFilters;
};

TEST_F(SettingsManagerTest, ConfigurationLoadingFollowsTheLink)
{
    EXPECT_TRUE(ui.buttonSetConfig->isEnabled());
    client.stop();
    EXPECT_FALSE(ui.buttonSetConfig->isEnabled());
    EXPECT_FALSE(ui.widgetProxySettings->isVisibleTo(&window));
    EXPECT_FALSE(ui.buttonSettingsApply->isEnabled());
}

TEST_F(SettingsManagerTest, SettingsPageShowsTheDriverSettingsWithApplyDisabled)
{
    DriverSettings::ClientProxySettings proxy;
    // 7 is a marker: the call must fail and leave the value as it is until the driver's settings
    // have arrived.
    proxy.enabled = 7;
    EXPECT_FALSE(settings->getEffectiveProxySettings(proxy));
    EXPECT_EQ(proxy.enabled, 7) << "untouched before the settings arrived";

    pushDriverConfig("https://a.test");
    ui.buttonSettings->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralSettings);
    EXPECT_FALSE(ui.buttonSettingsApply->isEnabled());
    EXPECT_FALSE(ui.widgetProxySettings->isVisibleTo(&window)) << "no proxy choice on this platform";
    EXPECT_TRUE(settings->getEffectiveProxySettings(proxy));
    EXPECT_EQ(proxy.enabled, 0);
    EXPECT_EQ(proxy.proxy.type, DriverSettings::ProxySettings::Off);

    ui.buttonSettingsCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
}

TEST_F(SettingsManagerTest, ChosenFileStartsQueuedLoading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("reader.cfg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"readers\": []}");
    file.close();

    answerFileDialog(QString());
    ui.buttonSetConfig->click();
    EXPECT_EQ(dialogCaption, "Выбор файла конфигурации");
    EXPECT_EQ(dialogFilters, QStringList({"Файлы конфигурации (*.cfg)"}));
    EXPECT_EQ(manager->curOp(), nullptr) << "a cancelled dialog starts nothing";

    answerFileDialog(path);
    // The slot is called directly this time; by the time it returns the operation is the manager's
    // current one, as curOp shows.
    settings->onSelectConfigFile();
    EXPECT_NE(dynamic_cast<SetDriverConfigOperation*>(manager->curOp()), nullptr);
    EXPECT_EQ(nextCommand().value("config"), "{\"readers\": []}");
}

class LogonScreenSettingsTest : public OperationFixture
{
protected:
    LogonScreenSettingsTest() : OperationFixture(true) {}
};

TEST_F(LogonScreenSettingsTest, NeverLoadsConfiguration)
{
    EXPECT_FALSE(ui.buttonSetConfig->isEnabled());
    client.stop();
    client.start();
    ASSERT_TRUE(driver.waitForClient());
    // The button stays disabled even after a reconnect brings the handler back to a connected
    // state.
    ASSERT_TRUE(waitUntil([this] { return CommandHandler::isStateConnected(handler.getState().state); }));
    EXPECT_FALSE(ui.buttonSetConfig->isEnabled());

    // Runs inside the dialog's own event loop if one opens.
    bool looked = false;
    bool dialogOpened = false;
    QTimer::singleShot(0, [&] {
        looked = true;
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialogOpened = true;
            dialog->close();
        }
    });
    settings->onSelectConfigFile();
    // Waiting until the timer has run makes a false dialogOpened mean that no dialog opened, not
    // that the check never happened.
    ASSERT_TRUE(waitUntil([&] { return looked; }));
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(manager->curOp(), nullptr);
}

} // namespace
