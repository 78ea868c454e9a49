// Registers the driver: asks the cloud for the transport's account, then hands it to the driver.
#pragma once

#include "ApiError.h"
#include "Operation.h"

#include <QJsonObject>
#include <memory>

class CommandHandler;
class CommandRequest;
class HttpClientInt;
class HttpRequest;
class PopupWidgetManager;
class SettingsManager;
struct GUI;

// Cancel and quiet success end with deleteLater, so the operation must live on the heap whenever
// those paths can run.
class ActivateDriverOperation : public Operation
{
    Q_OBJECT

public:
    ActivateDriverOperation(PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler,
                            HttpClientInt& http, SettingsManager& settings, bool quietSuccess);
    ~ActivateDriverOperation() override;

    void start() override;

private slots:
    void onCancelActivateDriver();
    void onTransportData(QJsonObject root);
    void onTransportError(ApiError error);
    void onCommandData(QJsonObject root);
    void onCommandError(ApiError error);

private:
    void cancelRequests();
    void showStatus();

    // Held by reference: every one of these objects must outlive the operation, and the destructor
    // still uses http and cmdHandler.
    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    HttpClientInt& http;
    SettingsManager& settings;
    // When set, success closes the popup and deletes the operation without showing a message.
    bool quietSuccess;
    // Non-null only while the cloud request is outstanding.
    std::shared_ptr<HttpRequest> transportRequest;
    // Non-null only while the driver command is pending.
    std::shared_ptr<CommandRequest> commandRequest;
};
