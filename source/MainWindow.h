// MainWindow: the control panel's window and tray icon; owns the driver link, popups and operations.
#pragma once

#include "CommandClient.h"
#include "CommandHandler.h"
#include "GUI.h"
#include "HttpClient.h"
#include "OperationManager.h"
#include "PopupWidgetManager.h"
#include "SettingsManager.h"
#include "TransportList.h"

#include <QMainWindow>
#include <QPointer>
#include <QScopedPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <optional>

class RegisterRemoteDeviceOperation;
class SupportDialog;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The driver port is the product's fixed one; only tests pass another.
    MainWindow(bool logonScreen, bool qrCode, quint16 driverPort = CommandClient::DefaultPort);
    ~MainWindow() override;

    // Brings a top-level window to the front, un-minimised.
    static void restoreWindow(QWidget* window);
    // Splits a command line of double-quoted arguments joined by spaces; quotes are not escaped.
    static QStringList splitCommandLineArgs(const QString& commandLine);

public slots:
    void onSecondInstance();
    void onSecondInstanceMessage(quint32 instanceId, QByteArray message);

private slots:
    void showTrayIcon();
    void onMainClose();
    void onGenerateQrCode();
    void onGenerateQrCodeOnce();
    void onActivateDriver();
    void onCommandHandlerState(CommandHandler::FullState state);
    void onCommandEventRegisterRemoteDevice(CommandHandler::CommandEventRegisterRemoteDevice evt);
    void onCommandEventCancelRegisterRemoteDevice();
    void onSysTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onRestoreWindow();
    void onSupport();
    void onSupportDialogFinished(int result);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class MainWindowTestAccess;

    void initUi();
    void initTray();
    // Draws the latest state: page, texts, transport list, tray and window icon, tooltip.
    void showLatestState();
    // Asks the last registration request of the turn and restores the window, once.
    void showLatestRegistration();
    // The operation this turn's first registration request built, while no other operation replaced it.
    RegisterRemoteDeviceOperation* runningTurnRegistration() const;
    void showLinkState(const CommandHandler::FullState& state, QIcon*& icon, QString& text);
    void showTransports(const CommandHandler::FullState& state, QIcon*& icon, QString& text);

    std::unique_ptr<Ui::MainWindow> ui;
    PopupWidgetManager popupWidgetManager;
    OperationManager operationManager;
    SettingsManager settingsManager;
    bool logonScreen;
    TransportList transportList;
    QScopedPointer<QSystemTrayIcon> trayIcon;
    int trayRetries = 0;
    QIcon* trayCurrentIcon = nullptr;
    QString trayToolTip;
    HttpClientInt httpClient;
    CommandClient commandClient;
    CommandHandler commandHandler;
    bool autoActivate = true;
    bool autoQrCode;
    GUI gui;
    std::shared_ptr<QIcon> trayIconNorm;
    std::shared_ptr<QIcon> trayIconGray;
    std::shared_ptr<QIcon> trayIconWarn;
    std::shared_ptr<QIcon> trayIconErr;
    std::shared_ptr<QIcon> trayIconCard;
    SupportDialog* supportDialog = nullptr;
    // A burst of state changes is drawn once, with its last state, when the event loop next turns.
    CommandHandler::FullState latestState;
    QTimer drawTimer;
    // Likewise a burst of registration requests and withdrawals: the first request replaces the running
    // operation at once, a later one takes the place of the question while it is still open, a withdrawal
    // takes the question off the screen, and the last word is settled, and the window restored, when the
    // event loop next turns: the last request asked, or the withdrawn question ended.
    QPointer<RegisterRemoteDeviceOperation> turnRegistration;
    std::optional<CommandHandler::CommandEventRegisterRemoteDevice> newerRegistration;
    bool registrationWithdrawn = false;
    bool restoreForRegistration = false;
    QTimer registrationTimer;
};
