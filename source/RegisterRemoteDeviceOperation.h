// Asks the user whether to accept a mobile device that wants to register or connect, and tells the driver.
#pragma once

#include "ApiError.h"
#include "CommandHandler.h"
#include "Operation.h"

#include <QJsonObject>
#include <QTimer>
#include <memory>

class QMainWindow;
class PopupWidgetManager;
struct GUI;

class RegisterRemoteDeviceOperation : public Operation
{
    Q_OBJECT

public:
    RegisterRemoteDeviceOperation(QMainWindow* mainWindow, PopupWidgetManager& popup, GUI& gui,
                                  CommandHandler& cmdHandler,
                                  CommandHandler::CommandEventRegisterRemoteDevice registrationEvent);
    ~RegisterRemoteDeviceOperation() override;

    void start() override;
    // The driver withdrew the question: ends the operation in whatever state it is.
    void stop();
    // A newer request takes the place of this one while its question is still open: the question is asked
    // for it instead, and nothing is ever sent for the one it replaces. False once the question was answered
    // or the operation stopped.
    bool replaceRequest(CommandHandler::CommandEventRegisterRemoteDevice newer);
    // The driver withdrew the request within a burst that may still bring a newer one: the question leaves
    // the screen at once, so that it cannot be answered, and the operation waits for replaceRequest or stop.
    // False once the question was answered.
    bool withdrawQuestion();

private slots:
    void onAccept();
    void onDecline();
    void onCancelConfirmRRD();
    void onConfirmRRDData(QJsonObject root);
    void onConfirmRRDError(ApiError err);
    void onCancelAutoHideRRDMessage();
    void onAutoHideRRDMessage();

private:
    void showQuestion();
    void onConfirmRRD(bool accept);
    void cancelRequest();

    QMainWindow* mainWindow;
    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    QTimer autoHideTimer;
    CommandHandler::CommandEventRegisterRemoteDevice registrationEvent;
    bool windowWasHidden = false;
    bool asking = false;
    bool withdrawn = false;
    bool stopped = false;
    bool accepted = false;
    std::shared_ptr<CommandRequest> request;
};
