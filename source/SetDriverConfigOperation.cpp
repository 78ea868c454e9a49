/*
 * Reads a configuration file, decides whether the driver should keep its existing transport
 * credentials, and sends the text as one setConfig command. start() reads and decodes the file,
 * then either sends at once or shows the keep/re-register question. The question's queued answer
 * leads to sendConfig() or to the operation's own deletion. The pending request is shared by
 * sendConfig(), the reply slots and cancelRequest(). The reply slots drop it before showing the
 * result, so the destructor never cancels a command that has already answered.
 */
#include "SetDriverConfigOperation.h"

#include "ApiError.h"
#include "CommandHandler.h"
#include "DriverReaderState.h"
#include "GUI.h"
#include "PopupWidgetManager.h"
#include "RegularFileReader.h"
#include "UntrustedJson.h"
#include "drvcmd.h"
#include "ui_MainWindow.h"

#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>

SetDriverConfigOperation::SetDriverConfigOperation(PopupWidgetManager& popup, GUI& gui,
                                                   CommandHandler& cmdHandler, QString path)
    : popup(popup), gui(gui), cmdHandler(cmdHandler), path(std::move(path))
{}

SetDriverConfigOperation::~SetDriverConfigOperation()
{
    // Cancels a request still in flight when the operation is destroyed mid-command, for example
    // when another operation replaces it; a request whose reply already arrived was reset and is
    // left alone.
    cancelRequest();
}

void SetDriverConfigOperation::start()
{
    // The text travels inside one frame to the driver, so a larger file could never be loaded.
    QByteArray bytes;
    // On a failed read nothing is sent and no request exists, so the destructor's cancel does
    // nothing.
    if (!RegularFileReader::read(path, drvcmd::MaxBodySize, bytes)) {
        popup.showPopupMessage(tr("Не удалось открыть файл"), QString(), gui.error.get(),
                               okCloseButton(popup));
        return;
    }
    // Decoded as from the file itself: text mode turns Windows line ends into "\n".
    QTextStream stream(bytes, QIODevice::ReadOnly | QIODevice::Text);
    // Kept in a member because on the question path the text is sent later, after the dialog's
    // answer.
    text = stream.readAll();

    // Only when the file names the same API server as a driver that is working now is there an
    // existing connection to keep or replace; otherwise the config goes out with credentials not
    // saved.
    if (isSameServerAsWorkingDriver(text))
        askSaveTransportCredentials();
    else
        sendConfig(false);
}

void SetDriverConfigOperation::sendConfig(bool saveTransportCredentials)
{
    // The status popup's cancel button leads to onCancelSetConfig(), which cancels this request.
    popup.showPopupStatus(tr("Выполняется загрузка конфигурации..."),
                          cancelButton(SLOT(onCancelSetConfig())));
    // A new request on each send; the member lets cancelRequest() and the reply slots reach it.
    request = std::make_shared<CommandRequest>("setConfig");
    request->data["config"] = text;
    // True comes from the keep button and preserves the driver's existing connection; false comes
    // from the re-register button or the different-server path.
    request->data["saveTransportCredentials"] = saveTransportCredentials;
    // The receiver is this operation, so replies arriving after it has been deleted are no longer
    // delivered to it.
    connect(request.get(), &CommandRequest::commandData, this, &SetDriverConfigOperation::onSetConfigData);
    connect(request.get(), &CommandRequest::commandError, this, &SetDriverConfigOperation::onSetConfigError);
    cmdHandler.send(request);
}

bool SetDriverConfigOperation::isSameServerAsWorkingDriver(const QString& text) const
{
    // A missing or invalid transport in the handler's current config, or a reader not in the
    // working state, means there is no live connection to preserve.
    const auto& current = cmdHandler.driverConfig().reader.transport;
    if (!current.valid || cmdHandler.getState().typeStates.state(DriverReaderStateType::reader).state !=
                              DriverReaderState::working)
        return false;

    // Text that is not a JSON object yields an empty document or object and counts as a different
    // server.
    const QJsonDocument doc = parseUntrustedJson(text.toUtf8(), JsonGrammar::AsQtReads);
    QJsonObject root = doc.object();
    if (doc.isEmpty() || root.isEmpty())
        return false;
    CommandHandler::DriverConfig loaded;
    // A config that fails to load or has no valid transport names no server, so the plain send
    // path is taken.
    if (!CommandHandler::loadDriverConfig(root, loaded) || !loaded.reader.transport.valid)
        return false;
    // Only the API address is compared: two configs with the same address give true even if their
    // other transport fields differ.
    return loaded.reader.transport.apiAddress == current.apiAddress;
}

void SetDriverConfigOperation::askSaveTransportCredentials()
{
    // Modal, but without a nested event loop: an operation that replaces this one meanwhile deletes it, and
    // the box with it.
    question = std::make_unique<QMessageBox>();
    question->setWindowModality(Qt::ApplicationModal);
    question->setText(
        tr("На драйвере уже есть соединение к этому серверу.\r\nУдалить существующее соединение и "
           "зарегистрировать снова или сохранить существующее соединение?"));
    // The two pointers let onQuestionAnswered() tell the answers apart; the cancel button needs
    // none because any other answer ends the operation.
    keepButton = question->addButton(tr("Сохранить"), QMessageBox::YesRole);
    againButton = question->addButton(tr("Зарегистрировать снова"), QMessageBox::NoRole);
    question->addButton(tr("Отмена"), QMessageBox::NoRole);
    // Queued: an answer given in the same turn as this operation's replacement comes after its deletion and
    // is dropped with it.
    connect(question.get(), &QDialog::finished, this, &SetDriverConfigOperation::onQuestionAnswered,
            Qt::QueuedConnection);
    question->show();
}

void SetDriverConfigOperation::onQuestionAnswered()
{
    // Any answer other than the two kept buttons, Cancel included, ends the operation without
    // sending anything.
    const QAbstractButton* answer = question->clickedButton();
    if (answer == keepButton)
        sendConfig(true);
    else if (answer == againButton)
        sendConfig(false);
    else
        deleteLater();
}

void SetDriverConfigOperation::onCancelSetConfig()
{
    // The request is cancelled while still held, then the status popup is dropped and the
    // operation ends.
    cancelRequest();
    popup.hidePopup();
    deleteLater();
}

void SetDriverConfigOperation::onOkSetConfig()
{
    // Closing the success message returns the general stack to its main page.
    popup.hidePopup(popup.mainUi()->widgetGeneralMain);
    deleteLater();
}

void SetDriverConfigOperation::onSetConfigData(QJsonObject)
{
    // Reset first so the destructor finds no request to cancel for a command that has already
    // answered.
    request.reset();
    popup.showPopupMessage(tr("Конфигурация успешно загружена"), QString(), gui.ok.get(),
                           PopupWidgetManager::Opts().addButton(PopupWidgetManager::ButtonCancel,
                                                                PopupWidgetManager::TextOk, this,
                                                                SLOT(onOkSetConfig())));
}

void SetDriverConfigOperation::onSetConfigError(ApiError err)
{
    // Same reason as on success; the error popup replaces the status and the operation is not
    // deleted here.
    request.reset();
    popup.showPopupApiError(tr("Не удалось загрузить конфигурацию"), err, gui.error.get(),
                            okCloseButton(popup));
}

void SetDriverConfigOperation::cancelRequest()
{
    // Does nothing after a reply, an earlier cancel, or a failed read, since no request is held
    // then.
    if (request) {
        cmdHandler.cancel(request);
        request.reset();
    }
}
