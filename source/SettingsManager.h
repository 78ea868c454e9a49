// The settings page: follows the driver link and settings, starts configuration loading and settings sending.
#pragma once

#include "CommandHandler.h"
#include "DriverSettings.h"

#include <QObject>

class OperationManager;
class PopupWidgetManager;
class QWidget;
struct GUI;

class SettingsManager : public QObject
{
    Q_OBJECT

public:
    SettingsManager(QWidget* parentWindow, OperationManager& operationManager, PopupWidgetManager& popup,
                    GUI& gui, CommandHandler& cmdHandler, bool logonScreen);

    // Connects the page's widgets and the command handler; called once, after the form exists.
    void initUi();
    // False (output untouched) until the driver's settings have arrived.
    bool getDriverSettings(DriverSettings& out) const;
    // False (output untouched) until the driver's settings have arrived.
    bool getEffectiveProxySettings(DriverSettings::ClientProxySettings& out) const;

public slots:
    void onSettings();
    void onCloseSettings();
    void onApplySettings();
    void onSelectConfigFile();

private slots:
    void onCommandHandlerState(CommandHandler::FullState state);
    void onCommandHandlerDriverSettings(DriverSettings settings);
    void onRadioProxyOffClicked();
    void onRadioProxySystemClicked();

private:
    void updateDriverSettings(bool show);
    void checkCurrentProxySettings();

    QWidget* parentWindow;
    OperationManager& operationManager;
    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    bool logonScreen;
    bool connected = false;
    DriverSettings current;
    DriverSettings edited;
    bool haveSettings = false;
    bool enabled = false;
};
