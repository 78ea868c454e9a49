// Test fixture of the operations: form, popups, driver link, cloud client, operation manager, settings.
#pragma once

#include "CommandClient.h"
#include "CommandHandler.h"
#include "GUI.h"
#include "HttpClient.h"
#include "LoopbackDriverService.h"
#include "OperationManager.h"
#include "PopupWidgetManager.h"
#include "SettingsManager.h"
#include "ui_MainWindow.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QQueue>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

class OperationFixture : public testing::Test
{
protected:
    explicit OperationFixture(bool logonScreen = false);
    ~OperationFixture() override;

    // Pushes a driver configuration for the API address with the reader in the given state.
    void pushDriverConfig(const QString& apiAddress, const QString& login = QString(),
                          const QString& password = QString(), const QString& readerState = "working");
    // The next command that the driver service received; empty when none came in time.
    QJsonObject nextCommand(int timeoutMs = 10000);
    // True when the driver service receives nothing for `ms`.
    bool noCommandFor(int ms);
    void replyOk(const QJsonObject& command);
    void replyError(const QJsonObject& command, const QString& errorMessage);
    // Runs the event loop until the driver link has handed on `count` objects from the driver in all,
    // then once more for what their handling posted: what they lead to has then been done.
    bool waitForHandedOn(int count);

    bool popupShown() const { return ui.widgetStackGeneral->currentWidget() == ui.widgetGeneralPopup; }
    QWidget* popupPage() const { return ui.widgetStackPopup->currentWidget(); }
    QWidget* generalPage() const { return ui.widgetStackGeneral->currentWidget(); }
    bool waitForPopupPage(QWidget* page, int timeoutMs = 10000);
    QString messageText() const;
    QString messageSubText() const;
    QString statusText() const;

    // The first value of a header of a request that cloud-sim logged, or a null string.
    static QString requestHeader(const QJsonObject& request, const QString& name);
    // The body of a request that cloud-sim logged, parsed as a JSON object.
    static QJsonObject requestBody(const QJsonObject& request);

    // Lets the event loop delete what called deleteLater().
    static void runDeletes();

    QMainWindow window;
    Ui::MainWindow ui;
    PopupWidgetManager popup{&ui};
    GUI gui;
    LoopbackDriverService driver;
    CommandClient client{driver.port()};
    CommandHandler handler{client};
    // Connected after the handler, so each object is recorded once the handler has taken it.
    QSignalSpy handedOn{&client, &CommandClient::data};
    HttpClientInt http;
    std::unique_ptr<OperationManager> manager;
    std::unique_ptr<SettingsManager> settings;

private:
    QQueue<QJsonObject> received;
};
