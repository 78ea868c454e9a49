#include "ActivateDriverOperation.h"
#include "CloudSim.h"
#include "MainWindowFixture.h"
#include "QrCodeOperation.h"
#include "RegisterRemoteDeviceOperation.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPushButton>

namespace {

class MainWindowOperations : public MainWindowFixture
{
protected:
    void pushEvent(const QJsonObject& event)
    {
        service->sendObject(QJsonObject{
            {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", QJsonArray{event}}}}});
    }
    void pushRegistration(const QString& displayName)
    {
        pushEvent({{"type", "registerRemoteDevice"}, {"displayName", displayName}, {"once", false}});
    }
    Operation* current() { return MainWindowTestAccess::operationManager(*window).curOp(); }
    QWidget* popupPage() const { return currentPage("widgetStackPopup"); }
    bool popupShown() const { return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup"); }
    static void runDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(MainWindowOperations, RegistrationRequestBringsTheQuestionOutOfTheTray)
{
    window->hide();
    pushRegistration("Phone");
    ASSERT_TRUE(
        waitUntil([this] { return dynamic_cast<RegisterRemoteDeviceOperation*>(current()) != nullptr; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(popupPage(), widget("widgetPopupRegisterRemoteDevice"));

    pushEvent({{"type", "cancelRegisterRemoteDevice"}});
    ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));
    EXPECT_TRUE(window->isHidden()) << "withdrawn: back to the tray";
    runDeletes();
    EXPECT_EQ(current(), nullptr);
}

TEST_F(MainWindowOperations, RegistrationRequestReplacesTheRunningOperation)
{
    widget<QPushButton>("buttonActivateDriver")->click();
    ASSERT_NE(dynamic_cast<ActivateDriverOperation*>(current()), nullptr);
    pushRegistration("Phone");
    ASSERT_TRUE(
        waitUntil([this] { return dynamic_cast<RegisterRemoteDeviceOperation*>(current()) != nullptr; }));
    EXPECT_EQ(popupPage(), widget("widgetPopupRegisterRemoteDevice"));
}

TEST_F(MainWindowOperations, WithdrawalLeavesOtherOperationsAlone)
{
    widget<QPushButton>("buttonGenerateQr")->click();
    Operation* qr = current();
    ASSERT_NE(dynamic_cast<QrCodeOperation*>(qr), nullptr);
    pushEvent({{"type", "cancelRegisterRemoteDevice"}});
    processEventsFor(200);
    runDeletes();
    EXPECT_EQ(current(), qr);
}

TEST_F(MainWindowOperations, OnlyTheFirstActivationClosesQuietly)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    const QJsonObject transport{{"apiAddress", cloud.url()}};
    const QJsonObject config{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}};
    const QJsonObject states{{"reader", QJsonObject{{"state", "readerNotActivated"}}}};
    service->sendObject(QJsonObject{{"cmd", "update"},
                                    {"status", "ok"},
                                    {"config", config},
                                    {"state", QJsonObject{{"readers", QJsonArray{states}}}}});

    // The automatic activation: its success closes the popup without a message.
    QVector<QJsonObject> commands = service->waitForObjects(1, 10000);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands.at(0).value("cmd"), "activateReader");
    service->sendObject({{"cmd", "activateReader"}, {"id", commands.at(0).value("id")}, {"status", "ok"}});
    ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));

    widget<QPushButton>("buttonActivateDriver")->click();
    commands = service->waitForObjects(1, 10000);
    ASSERT_EQ(commands.size(), 1);
    service->sendObject({{"cmd", "activateReader"}, {"id", commands.at(0).value("id")}, {"status", "ok"}});
    ASSERT_TRUE(waitUntil([this] { return popupPage() == widget("widgetPopupMessage"); }));
    EXPECT_EQ(labelText("widgetPopupMessage", "labelMessageText"), "Драйвер успешно зарегистрирован");
}

} // namespace
