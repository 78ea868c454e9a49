/*
 * Runs the general settings page: it tracks whether the driver link is connected and the last
 * settings the driver reported, mirrors them into the proxy radio buttons, and hands changes to
 * queued operations. current holds the driver's settings and edited the page's working copy.
 * updateDriverSettings() resets edited from current whenever the page is refilled, and Apply is
 * enabled only while the two differ. Config loading runs through a file dialog and
 * SetDriverConfigOperation and stays off on the logon screen.
 */
#include "SettingsManager.h"

#include "OperationManager.h"
#include "PopupWidgetManager.h"
#include "SetDriverConfigOperation.h"
#include "SetDriverSettingsOperation.h"
#include "common.h"
#include "ui_MainWindow.h"

#include <QFileDialog>

SettingsManager::SettingsManager(QWidget* parentWindow, OperationManager& operationManager,
                                 PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler,
                                 bool logonScreen)
    : parentWindow(parentWindow), operationManager(operationManager), popup(popup), gui(gui),
      cmdHandler(cmdHandler), logonScreen(logonScreen)
{}

void SettingsManager::initUi()
{
    Ui::MainWindow* ui = popup.mainUi();
    connect(ui->buttonSettings, SIGNAL(clicked()), this, SLOT(onSettings()));
    connect(ui->buttonSettingsApply, SIGNAL(clicked()), this, SLOT(onApplySettings()));
    connect(ui->buttonSettingsCancel, SIGNAL(clicked()), this, SLOT(onCloseSettings()));
    connect(ui->buttonSetConfig, SIGNAL(clicked()), this, SLOT(onSelectConfigFile()));
    // On the logon screen the button stays disabled, since onCommandHandlerState() does not touch
    // it there.
    if (logonScreen)
        ui->buttonSetConfig->setEnabled(false);
    connect(ui->radioProxyOff, SIGNAL(clicked()), this, SLOT(onRadioProxyOffClicked()));
    connect(ui->radioProxySystem, SIGNAL(clicked()), this, SLOT(onRadioProxySystemClicked()));
    // Made before MainWindow connects its own slot, so this page sees each state change first.
    connect(&cmdHandler, &CommandHandler::state, this, &SettingsManager::onCommandHandlerState);
    connect(&cmdHandler, &CommandHandler::driverSettings, this,
            &SettingsManager::onCommandHandlerDriverSettings);
}

bool SettingsManager::getDriverSettings(DriverSettings& out) const
{
    if (!haveSettings)
        return false;
    out = current;
    return true;
}

bool SettingsManager::getEffectiveProxySettings(DriverSettings::ClientProxySettings& out) const
{
    if (!haveSettings)
        return false;
    current.getEffectiveProxySettings(out);
    return true;
}

void SettingsManager::onSettings()
{
    // enabled is true only after the page was filled for a connected driver with known settings;
    // reopening then discards unapplied edits by copying current again.
    if (enabled)
        updateDriverSettings(true);
    Ui::MainWindow* ui = popup.mainUi();
    ui->widgetStackGeneral->setCurrentWidget(ui->widgetGeneralSettings);
}

void SettingsManager::onCloseSettings()
{
    Ui::MainWindow* ui = popup.mainUi();
    ui->widgetStackGeneral->setCurrentWidget(ui->widgetGeneralMain);
}

void SettingsManager::onApplySettings()
{
    // The operation keeps its own copy of edited, so later changes on the page do not alter what
    // is sent.
    operationManager.add(new SetDriverSettingsOperation(popup, gui, cmdHandler, edited),
                         Operation::StartQueued);
}

void SettingsManager::onSelectConfigFile()
{
    // Checked here too because the slot is public and can be invoked without the button.
    if (logonScreen)
        return;
    const QString path = QFileDialog::getOpenFileName(parentWindow, tr("Выбор файла конфигурации"), QString(),
                                                      tr("Файлы конфигурации (*.cfg)"));
    if (path.isEmpty())
        return;
    operationManager.add(new SetDriverConfigOperation(popup, gui, cmdHandler, path), Operation::StartQueued);
}

void SettingsManager::onCommandHandlerState(CommandHandler::FullState state)
{
    const bool nowConnected = CommandHandler::isStateConnected(state.state);
    // Only a switch between connected and disconnected matters; repeated states of the same kind
    // are ignored.
    if (nowConnected == connected)
        return;
    connected = nowConnected;
    if (!logonScreen)
        popup.mainUi()->buttonSetConfig->setEnabled(connected);
    // For example, a reconnect before any settings arrived leaves the page unfilled until
    // onCommandHandlerDriverSettings() supplies them.
    updateDriverSettings(connected && haveSettings);
}

void SettingsManager::onCommandHandlerDriverSettings(DriverSettings settings)
{
    // Settings that arrive while disconnected are stored but shown only once connected.
    haveSettings = true;
    current = settings;
    updateDriverSettings(connected && haveSettings);
}

void SettingsManager::onRadioProxyOffClicked()
{
    edited.proxy.type = DriverSettings::ProxySettings::Off;
    checkCurrentProxySettings();
}

void SettingsManager::onRadioProxySystemClicked()
{
    edited.proxy.type = DriverSettings::ProxySettings::System;
    checkCurrentProxySettings();
}

void SettingsManager::updateDriverSettings(bool show)
{
    Ui::MainWindow* ui = popup.mainUi();
    if (show) {
        edited = current;
        // The fresh copy equals current, so there is nothing to apply yet.
        ui->buttonSettingsApply->setEnabled(false);
        // The proxy choice is shown only where WinHttp support is reported; elsewhere the widget
        // stays hidden although edited still holds the driver's proxy type.
        if (tools::isSupportWindowsWinHttp()) {
            if (current.proxy.type == DriverSettings::ProxySettings::System)
                ui->radioProxySystem->setChecked(true);
            else
                ui->radioProxyOff->setChecked(true);
            ui->widgetProxySettings->show();
        } else {
            ui->widgetProxySettings->hide();
        }
    } else {
        ui->widgetProxySettings->hide();
        ui->buttonSettingsApply->setEnabled(false);
    }
    enabled = show;
}

void SettingsManager::checkCurrentProxySettings()
{
    if (haveSettings)
        popup.mainUi()->buttonSettingsApply->setEnabled(!(edited == current));
}
