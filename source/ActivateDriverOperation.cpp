/*
 * Runs driver registration as two requests behind one popup. start posts a fingerprint of the
 * machine to the cloud API address from the driver config, and onTransportData hands the account
 * from the reply to the driver as an "activateReader" command through CommandHandler. Each stage
 * keeps its request in a member that its reply slots reset first, so cancelRequests, the cancel
 * button and the destructor act only on what is still outstanding. A failure at either stage
 * leaves an error popup with an OK/close button. On success the operation either shows a message
 * or, when quietSuccess is set, hides the popup and deletes itself.
 */
#include "ActivateDriverOperation.h"

#include "ApiError.h"
#include "CommandHandler.h"
#include "GUI.h"
#include "HttpApiRequest.h"
#include "HttpClient.h"
#include "SettingsManager.h"
#include "SystemInfoLinux.h"

#include <QJsonDocument>

ActivateDriverOperation::ActivateDriverOperation(PopupWidgetManager& popup, GUI& gui,
                                                 CommandHandler& cmdHandler, HttpClientInt& http,
                                                 SettingsManager& settings, bool quietSuccess)
    : popup(popup), gui(gui), cmdHandler(cmdHandler), http(http), settings(settings),
      quietSuccess(quietSuccess)
{}

ActivateDriverOperation::~ActivateDriverOperation()
{
    // Hands any request still outstanding back to the HttpClientInt or CommandHandler that holds
    // it, so no request is left on behalf of a destroyed operation.
    cancelRequests();
}

void ActivateDriverOperation::start()
{
    // The status popup with its cancel button goes up before the request, so the user can cancel
    // while waiting for the cloud.
    showStatus();

    auto apiRequest = std::make_shared<HttpApiRequest>();
    apiRequest->setAddress(cmdHandler.driverConfig().reader.transport.apiAddress);
    connect(apiRequest.get(), &HttpApiRequest::apiData, this, &ActivateDriverOperation::onTransportData);
    connect(apiRequest.get(), &HttpApiRequest::apiError, this, &ActivateDriverOperation::onTransportError);
    // Kept so that cancelRequests can find the request; both transport slots reset it when the
    // reply arrives.
    transportRequest = apiRequest;

    QJsonObject body;
    // The body is the common request data plus a fingerprint object built from the system, OS and
    // machine name.
    HttpApiRequest::initRequestData(body);
    QJsonObject fingerprint;
    fingerprint["systemId"] = SystemInfoLinux::getSystemId();
    fingerprint["osType"] = SystemInfoLinux::getOsType();
    fingerprint["osRelease"] = SystemInfoLinux::getOsRelease();
    fingerprint["machineName"] = SystemInfo::getMachineName();
    body["fingerprint"] = fingerprint;

    DriverSettings::ClientProxySettings proxy;
    // The post goes through whatever proxy the settings resolve to at this moment.
    settings.getEffectiveProxySettings(proxy);
    http.post(proxy, transportRequest, "/api/v2/driver/register", QJsonDocument(body).toJson());
}

void ActivateDriverOperation::onCancelActivateDriver()
{
    cancelRequests();
    popup.hidePopup();
    deleteLater();
}

void ActivateDriverOperation::onTransportData(QJsonObject root)
{
    // Reset first: the request has ended, so a later cancelRequests must not cancel it.
    transportRequest.reset();
    const QJsonObject account = root.value("account").toObject();
    const QString name = account.value("name").toString();
    const QString password = account.value("password").toString();
    // A reply without an account, name or password counts as a data-format error. The operation
    // stays alive behind the error popup and sends nothing to the driver.
    if (account.isEmpty() || name.isEmpty() || password.isEmpty()) {
        popup.showPopupApiError(tr("Не удалось зарегистрировать драйвер"),
                                HttpApiRequest::ApiErrorDataFormat(), gui.error.get(), okCloseButton(popup));
        return;
    }

    commandRequest = std::make_shared<CommandRequest>("activateReader");
    commandRequest->data["login"] = name;
    commandRequest->data["password"] = password;
    // The transport address comes from the cloud reply, while the API address is the same one the
    // registration was posted to.
    commandRequest->data["transportAddress"] = root.value("transportAddress").toString();
    commandRequest->data["apiAddress"] = cmdHandler.driverConfig().reader.transport.apiAddress;
    connect(commandRequest.get(), &CommandRequest::commandData, this,
            &ActivateDriverOperation::onCommandData);
    connect(commandRequest.get(), &CommandRequest::commandError, this,
            &ActivateDriverOperation::onCommandError);
    // The status popup is shown again with its cancel button, this time for the driver stage.
    showStatus();
    // If the client cannot write the command, CommandHandler fails it at once through processError
    // and does not keep it pending.
    cmdHandler.send(commandRequest);
}

void ActivateDriverOperation::onTransportError(ApiError error)
{
    transportRequest.reset();
    popup.showPopupApiError(tr("Не удалось зарегистрировать драйвер"), error, gui.error.get(),
                            okCloseButton(popup));
}

void ActivateDriverOperation::onCommandData(QJsonObject)
{
    commandRequest.reset();
    // With quietSuccess the popup closes and the operation deletes itself. Otherwise the success
    // message stays up and the operation is kept.
    if (quietSuccess) {
        popup.hidePopup();
        deleteLater();
        return;
    }
    popup.showPopupMessage(tr("Драйвер успешно зарегистрирован"), QString(), gui.ok.get(),
                           okCloseButton(popup));
}

void ActivateDriverOperation::onCommandError(ApiError error)
{
    commandRequest.reset();
    popup.showPopupApiError(tr("Ошибка зарегистрации драйвера"), error, gui.error.get(),
                            okCloseButton(popup));
}

void ActivateDriverOperation::cancelRequests()
{
    // Each pointer is non-null only while its request is in flight, so a second call, for example
    // from the destructor after a cancel, does nothing.
    if (transportRequest) {
        http.cancel(transportRequest);
        transportRequest.reset();
    }
    if (commandRequest) {
        cmdHandler.cancel(commandRequest);
        commandRequest.reset();
    }
}

void ActivateDriverOperation::showStatus()
{
    // The button uses the string-based SLOT form, so onCancelActivateDriver must stay declared as
    // a slot.
    popup.showPopupStatus(tr("Выполняется регистрация драйвера..."),
                          cancelButton(SLOT(onCancelActivateDriver())));
}
