// What the main window's settings page and popups show, driven the way the user and the peers drive them;
// each test also saves its picture (screenshots/NAME.png) for a person to look at.
#include "CloudSim.h"
#include "MainWindowFixture.h"
#include "QrDecoder.h"
#include "Screenshot.h"

#include <QJsonArray>
#include <QPushButton>

namespace {

class MainWindowPictures : public MainWindowFixture
{
protected:
    void pushCloudTransport(const QString& apiAddress)
    {
        const QJsonObject transport{{"address", "wss://transport.test"},
                                    {"apiAddress", apiAddress},
                                    {"login", "drv-login"},
                                    {"password", "drv-secret"}};
        service->sendObject(QJsonObject{
            {"cmd", "update"},
            {"status", "ok"},
            {"config", QJsonObject{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}}}});
        ASSERT_TRUE(
            waitUntil([&] { return handler->driverConfig().reader.transport.apiAddress == apiAddress; }));
    }

    bool waitForPopup(const char* page)
    {
        return waitUntil([&] {
            return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup") &&
                   currentPage("widgetStackPopup") == widget(page);
        });
    }

    // Shown, and drawn whole inside the window.
    bool inPicture(const char* name) const
    {
        const QWidget* shown = widget(name);
        return shown->isVisible() &&
               window->rect().contains(QRect(shown->mapTo(window.get(), QPoint()), shown->size()));
    }
};

} // namespace

TEST_F(MainWindowPictures, SettingsPageOffersTheConfigurationLoading)
{
    widget<QPushButton>("buttonSettings")->click();
    EXPECT_EQ(currentPage("widgetStackGeneral"), widget("widgetGeneralSettings"));
    EXPECT_TRUE(inPicture("buttonSetConfig"));
    EXPECT_TRUE(widget("buttonSetConfig")->isEnabled());
    // This platform has no proxy choice, so there is nothing to apply.
    EXPECT_FALSE(widget("widgetProxySettings")->isVisible());
    EXPECT_TRUE(inPicture("buttonSettingsApply"));
    EXPECT_FALSE(widget("buttonSettingsApply")->isEnabled());
    EXPECT_TRUE(inPicture("buttonSettingsCancel"));
    EXPECT_TRUE(saveScreenshot(*window, "settings_page"));
}

TEST_F(MainWindowPictures, QrPopupShowsTheTicketAsACodeThatReads)
{
    const QString ticketUrl = "https://cloud.test/mobile/ticket/5f3e9c1d-71aa-4c55-9d0b-0e2f1c7a8b46";
    CloudSim cloud({"--login", "drv-login", "--password", "drv-secret", "--ticket-url", ticketUrl});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(pushCloudTransport(cloud.url()));
    widget<QPushButton>("buttonGenerateQr")->click();

    ASSERT_TRUE(waitForPopup("widgetPopupStatus"));
    EXPECT_EQ(labelText("widgetPopupStatus", "labelStatusText"), "Выполняется генерация QR-кода...");
    EXPECT_TRUE(saveScreenshot(*window, "popup_status"));

    ASSERT_TRUE(waitForPopup("widgetPopupQr"));
    EXPECT_TRUE(inPicture("labelQrCode"));
    // What a phone scans: the window as it is drawn.
    QCoreApplication::processEvents();
    EXPECT_EQ(qrtest::decode(window->grab().toImage(), 2), ticketUrl.toUtf8());
    EXPECT_TRUE(saveScreenshot(*window, "popup_qr"));
}

TEST_F(MainWindowPictures, RegistrationPopupAsksAboutTheDevice)
{
    const QJsonObject request{{"type", "registerRemoteDevice"}, {"displayName", "Pixel 7"}, {"once", false}};
    service->sendObject(QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", QJsonArray{request}}}}});

    ASSERT_TRUE(waitForPopup("widgetPopupRegisterRemoteDevice"));
    EXPECT_TRUE(labelText("widgetPopupRegisterRemoteDevice", "labelRRDSubMessage").contains("Pixel 7"));
    for (const char* name :
         {"labelRRDMessage", "labelRRDSubMessage", "buttonPopupApply", "buttonPopupCancel"})
        EXPECT_TRUE(inPicture(name)) << name;
    EXPECT_EQ(widget<QPushButton>("buttonPopupApply")->text(), "Подтвердить");
    EXPECT_EQ(widget<QPushButton>("buttonPopupCancel")->text(), "Отклонить");
    EXPECT_TRUE(saveScreenshot(*window, "popup_question"));
}
