/*
 * Serializes the settings copied at construction to JSON, checks that they form a non-empty
 * object, and sends them as one setSettings command while a cancellable status popup is shown. A
 * reply returns to the main page and deletes the operation. An error shows the API error. Cancel
 * or destruction cancels a pending request.
 */
#include "SetDriverSettingsOperation.h"

#include "ApiError.h"
#include "CommandHandler.h"
#include "GUI.h"
#include "PopupWidgetManager.h"
#include "ui_MainWindow.h"

#include <QJsonDocument>
#include <string>

SetDriverSettingsOperation::SetDriverSettingsOperation(PopupWidgetManager& popup, GUI& gui,
                                                       CommandHandler& cmdHandler,
                                                       const DriverSettings& settings)
    : popup(popup), gui(gui), cmdHandler(cmdHandler), settings(settings)
{}

SetDriverSettingsOperation::~SetDriverSettingsOperation()
{
    cancelRequest();
}

void SetDriverSettingsOperation::start()
{
    std::string text;
    settings.toJson(text);
    // The serializer's output goes through Qt's parser so that the command carries a JSON object;
    // output that does not parse as a non-empty object stops here with nothing sent.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<int>(text.size())));
    if (doc.isEmpty() || doc.object().isEmpty()) {
        popup.showPopupMessage(tr("Не удалось сформировать настройки"), QString(), gui.error.get(),
                               okCloseButton(popup));
        return;
    }

    popup.showPopupStatus(tr("Выполняется отправка настроек..."), cancelButton(SLOT(onCancelSetConfig())));
    request = std::make_shared<CommandRequest>("setSettings");
    request->data["settings"] = doc.object();
    connect(request.get(), &CommandRequest::commandData, this, &SetDriverSettingsOperation::onSetConfigData);
    connect(request.get(), &CommandRequest::commandError, this,
            &SetDriverSettingsOperation::onSetConfigError);
    cmdHandler.send(request);
}

void SetDriverSettingsOperation::onCancelSetConfig()
{
    cancelRequest();
    popup.hidePopup();
    deleteLater();
}

void SetDriverSettingsOperation::onSetConfigData(QJsonObject)
{
    // Cleared before deletion so the destructor finds no request to cancel.
    request.reset();
    popup.hidePopup(popup.mainUi()->widgetGeneralMain);
    deleteLater();
}

void SetDriverSettingsOperation::onSetConfigError(ApiError err)
{
    request.reset();
    popup.showPopupApiError(tr("Не удалось отправить настройки"), err, gui.error.get(), okCloseButton(popup));
}

void SetDriverSettingsOperation::cancelRequest()
{
    if (request) {
        cmdHandler.cancel(request);
        request.reset();
    }
}
