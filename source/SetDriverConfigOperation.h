// Loads a configuration file chosen by the user into the driver.
#pragma once

#include "ApiError.h"
#include "Operation.h"

#include <QJsonObject>
#include <QString>
#include <memory>

class CommandHandler;
class CommandRequest;
class PopupWidgetManager;
class QAbstractButton;
class QMessageBox;
struct GUI;

class SetDriverConfigOperation : public Operation
{
    Q_OBJECT

public:
    SetDriverConfigOperation(PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler, QString path);
    ~SetDriverConfigOperation() override;

    void start() override;

private slots:
    void onCancelSetConfig();
    void onOkSetConfig();
    void onSetConfigData(QJsonObject root);
    void onSetConfigError(ApiError err);

private:
    // True when the driver already works with a valid transport to the API server that the text names.
    bool isSameServerAsWorkingDriver(const QString& text) const;
    // Asks whether to keep the existing connection; the answer arrives in onQuestionAnswered().
    void askSaveTransportCredentials();
    void onQuestionAnswered();
    void sendConfig(bool saveTransportCredentials);
    void cancelRequest();

    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    QString path;
    std::shared_ptr<CommandRequest> request;
    QString text;
    // Goes with the operation, also when another operation replaces it while the question is open.
    std::unique_ptr<QMessageBox> question;
    QAbstractButton* keepButton = nullptr;
    QAbstractButton* againButton = nullptr;
};
