// Sends the settings edited on the settings page to the driver.
#pragma once

#include "ApiError.h"
#include "DriverSettings.h"
#include "Operation.h"

#include <QJsonObject>
#include <memory>

class CommandHandler;
class CommandRequest;
class PopupWidgetManager;
struct GUI;

class SetDriverSettingsOperation : public Operation
{
    Q_OBJECT

public:
    SetDriverSettingsOperation(PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler,
                               const DriverSettings& settings);
    ~SetDriverSettingsOperation() override;

    void start() override;

private slots:
    void onCancelSetConfig();
    void onSetConfigData(QJsonObject root);
    void onSetConfigError(ApiError err);

private:
    void cancelRequest();

    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    // Held by value, so edits made on the settings page after construction do not change what this
    // operation sends.
    DriverSettings settings;
    // Set only while a setSettings command awaits its reply and empty otherwise, so
    // cancelRequest() then does nothing.
    std::shared_ptr<CommandRequest> request;
};
