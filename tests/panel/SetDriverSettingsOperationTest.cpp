/*
 * Checks SetDriverSettingsOperation started from the settings page. It shows a sending status and
 * sends a setSettings command that carries only the proxy type. On success it closes the popup
 * without a message and shows the main page; on error or cancel it returns to the settings page.
 */
#include "SetDriverSettingsOperation.h"
#include "OperationFixture.h"

#include <QPushButton>

namespace {

class SetDriverSettingsOperationTest : public OperationFixture
{
protected:
    void startSending(DriverSettings::ProxySettings::Type type)
    {
        DriverSettings settings;
        settings.proxy.type = type;
        ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
        manager->add(new SetDriverSettingsOperation(popup, gui, handler, settings), Operation::StartQueued);
    }
};

TEST_F(SetDriverSettingsOperationTest, SendsTheProxyTypeAndReturnsToTheMainPageQuietly)
{
    // Both proxy types run in one fixture, so the second pass also depends on the first operation
    // having been deleted and having left the manager with no current operation.
    for (const auto& [type, name] : {std::pair(DriverSettings::ProxySettings::System, "system"),
                                     std::pair(DriverSettings::ProxySettings::Off, "off")}) {
        startSending(type);
        EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
        EXPECT_EQ(statusText(), "Выполняется отправка настроек...");
        const QJsonObject command = nextCommand();
        EXPECT_EQ(command.value("cmd"), "setSettings");
        EXPECT_EQ(command.value("settings"), (QJsonObject{{"proxy", QJsonObject{{"type", name}}}}));
        replyOk(command);
        ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));
        EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
        runDeletes();
        EXPECT_EQ(manager->curOp(), nullptr);
    }
}

TEST_F(SetDriverSettingsOperationTest, ErrorReturnsToTheSettingsPage)
{
    startSending(DriverSettings::ProxySettings::System);
    replyError(nextCommand(), "не поддерживается");
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Не удалось отправить настройки");
    EXPECT_EQ(messageSubText(), "Статус: не поддерживается");
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralSettings);
}

TEST_F(SetDriverSettingsOperationTest, CancelReturnsToTheSettingsPageAndIgnoresTheLateReply)
{
    startSending(DriverSettings::ProxySettings::Off);
    const QJsonObject command = nextCommand();
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralSettings);
    // Waiting for handedOn to grow by one shows the late reply was handled, after which the page
    // must still be the settings page.
    const int handed = handedOn.size();
    replyOk(command);
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_EQ(generalPage(), ui.widgetGeneralSettings);
}

} // namespace
