/*
 * Asks the user whether to accept a mobile device's registration or connection, and passes the
 * answer to the driver as a registerRemoteDevice command. start shows the question; the user's
 * choice in onConfirmRRD copies the driver's event into the command, adds accept, and sends it.
 * The reply shows a result message. While the question is open, replaceRequest and
 * withdrawQuestion let the driver change or hide it, and stop ends everything. Most endings, stop
 * included, hide the popup and call deleteLater, so the operation ends its own lifetime.
 */
#include "RegisterRemoteDeviceOperation.h"

#include "ApiError.h"
#include "GUI.h"
#include "PeerText.h"
#include "PopupWidgetManager.h"
#include "ui_MainWindow.h"

#include <QMainWindow>
#include <utility>

namespace {

// How long the success message stays before the window goes back to the tray.
constexpr int AutoHideMs = 3000;

} // namespace

RegisterRemoteDeviceOperation::RegisterRemoteDeviceOperation(
    QMainWindow* mainWindow, PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler,
    CommandHandler::CommandEventRegisterRemoteDevice registrationEvent)
    : mainWindow(mainWindow), popup(popup), gui(gui), cmdHandler(cmdHandler),
      registrationEvent(std::move(registrationEvent))
{
    // Single-shot, so onAutoHideRRDMessage runs once for each success message that starts the
    // timer.
    autoHideTimer.setSingleShot(true);
    connect(&autoHideTimer, SIGNAL(timeout()), this, SLOT(onAutoHideRRDMessage()));
}

RegisterRemoteDeviceOperation::~RegisterRemoteDeviceOperation()
{
    // Cancels a command still waiting for its reply through cmdHandler, so that it is not left
    // pending once the operation is gone.
    autoHideTimer.stop();
    cancelRequest();
}

void RegisterRemoteDeviceOperation::start()
{
    // Taken before anything is shown: after success or stop, the window is hidden again only if it
    // was hidden here.
    windowWasHidden = mainWindow->isHidden();
    showQuestion();
}

bool RegisterRemoteDeviceOperation::replaceRequest(CommandHandler::CommandEventRegisterRemoteDevice newer)
{
    // asking is false once the question was answered or the operation stopped.
    if (!asking)
        return false;
    registrationEvent = std::move(newer);
    showQuestion();
    return true;
}

bool RegisterRemoteDeviceOperation::withdrawQuestion()
{
    if (!asking)
        return false;
    // A repeated withdrawal hides nothing more. The flag also tells stop that the popup has
    // already gone.
    if (!withdrawn) {
        withdrawn = true;
        popup.hidePopup();
    }
    return true;
}

void RegisterRemoteDeviceOperation::showQuestion()
{
    // The question is back on screen, so a later stop must hide it even if an earlier one was
    // withdrawn.
    asking = true;
    withdrawn = false;
    // The name comes from the mobile device; the question is rich text, so it must not carry markup, and it
    // is cut before escaping so that no entity is cut in half.
    const QString name = PeerText::shown(registrationEvent.displayName).toHtmlEscaped();
    QString title;
    QString question;
    // once selects the wording for a single connection rather than a registration.
    if (registrationEvent.once) {
        title = tr("Подключение мобильного устройства");
        question = tr("Поступил запрос на подключение мобильного устройства:<br/><b>") + name +
                   tr("</b>.<br/>Разрешить подключение мобильного устройства?");
    } else {
        title = tr("Регистрация мобильного устройства");
        question = tr("Поступил запрос на регистрацию мобильного устройства:<br/><b>") + name +
                   tr("</b>.<br/>Зарегистрировать мобильное устройство?");
    }
    Ui::MainWindow* ui = popup.mainUi();
    ui->labelRRDMessage->setText(title);
    ui->labelRRDSubMessage->setText(question);
    popup.showPopup(ui->widgetPopupRegisterRemoteDevice,
                    PopupWidgetManager::Opts()
                        .addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextDecline, this,
                                   SLOT(onDecline()))
                        .addButton(PopupWidgetManager::ButtonApply, PopupWidgetManager::TextConfirm, this,
                                   SLOT(onAccept())));
}

void RegisterRemoteDeviceOperation::stop()
{
    // A withdrawal repeated before the operation is gone changes nothing more: hiding the popup again would
    // leave the page shown before the question.
    if (std::exchange(stopped, true))
        return;
    asking = false;
    autoHideTimer.stop();
    cancelRequest();
    if (windowWasHidden)
        mainWindow->hide();
    // A withdrawn question already left the screen.
    if (!withdrawn)
        popup.hidePopup();
    deleteLater();
}

void RegisterRemoteDeviceOperation::onAccept()
{
    onConfirmRRD(true);
}

void RegisterRemoteDeviceOperation::onDecline()
{
    onConfirmRRD(false);
}

void RegisterRemoteDeviceOperation::onConfirmRRD(bool accept)
{
    // Cleared before sending, so that replaceRequest and withdrawQuestion refuse an answered
    // question. accepted picks the wording of the result texts later.
    asking = false;
    accepted = accept;
    request = std::make_shared<CommandRequest>("registerRemoteDevice");
    const QJsonObject& event = registrationEvent.event;
    // Every field of the driver's event goes back unchanged. An accept key in the event is
    // overwritten by the line below.
    for (auto it = event.begin(); it != event.end(); ++it)
        request->data[it.key()] = it.value();
    request->data["accept"] = accept;
    connect(request.get(), &CommandRequest::commandData, this,
            &RegisterRemoteDeviceOperation::onConfirmRRDData);
    connect(request.get(), &CommandRequest::commandError, this,
            &RegisterRemoteDeviceOperation::onConfirmRRDError);

    popup.showPopupStatus(tr("Выполняется ") + (accept ? tr("подтверждение") : tr("отклонение")) +
                              " регистрации...",
                          cancelButton(SLOT(onCancelConfirmRRD())));
    // Sent only after both signals are connected, so neither a reply nor an error is missed.
    cmdHandler.send(request);
}

void RegisterRemoteDeviceOperation::onCancelConfirmRRD()
{
    autoHideTimer.stop();
    cancelRequest();
    popup.hidePopup();
    deleteLater();
}

void RegisterRemoteDeviceOperation::onConfirmRRDData(QJsonObject)
{
    // The command is done, so cancelRequest in stop or the destructor must not cancel it.
    request.reset();
    const QString text = tr("Регистрация успешно ") + (accepted ? tr("подтверждена") : tr("отклонена"));
    // If the window was hidden before the question, the message closes itself after AutoHideMs
    // (3000 ms) and hides the window. Its OK button closes it sooner but leaves the window shown.
    if (windowWasHidden) {
        popup.showPopupMessage(text, QString(), gui.ok.get(),
                               PopupWidgetManager::Opts().addButton(PopupWidgetManager::ButtonCancel,
                                                                    PopupWidgetManager::TextOk, this,
                                                                    SLOT(onCancelAutoHideRRDMessage())));
        autoHideTimer.start(AutoHideMs);
        return;
    }
    popup.showPopupMessage(text, QString(), gui.ok.get(), okCloseButton(popup));
}

void RegisterRemoteDeviceOperation::onConfirmRRDError(ApiError err)
{
    request.reset();
    const QString title =
        tr("Не удалось ") + (accepted ? tr("подтвердить") : tr("отклонить")) + tr(" регистрацию");
    popup.showPopupApiError(title, err, gui.error.get(), okCloseButton(popup));
}

void RegisterRemoteDeviceOperation::onCancelAutoHideRRDMessage()
{
    autoHideTimer.stop();
    popup.hidePopup();
    deleteLater();
}

void RegisterRemoteDeviceOperation::onAutoHideRRDMessage()
{
    // The timer only runs when the window was hidden before the question, so hiding it restores
    // that state.
    mainWindow->hide();
    popup.hidePopup();
    deleteLater();
}

void RegisterRemoteDeviceOperation::cancelRequest()
{
    // request is null once a reply arrived or nothing was sent, so there is nothing to cancel.
    if (request) {
        cmdHandler.cancel(request);
        request.reset();
    }
}
