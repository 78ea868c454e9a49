/*
 * Drives MainWindow's operations end to end over the loopback driver link. The service sends
 * "update" messages carrying events, states or configuration. The tests watch the current
 * operation, the popup stack and the commands the window sends back. CloudSim stands at the
 * apiAddress of the configurations pushed here. The ReplacedQuestion suite opens the
 * configuration-loading question box and replaces that operation while the box is open. It checks
 * that the box goes with the operation and that only the replacing operation's command reaches the
 * service.
 */
#include "ActivateDriverOperation.h"
#include "CloudSim.h"
#include "MainWindowFixture.h"
#include "ModalAnswer.h"
#include "QrCodeOperation.h"
#include "RegisterRemoteDeviceOperation.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>

namespace {

class MainWindowOperations : public MainWindowFixture
{
protected:
    // Wraps one event in the update shape: cmd, status and event.events as a one-element array.
    void pushEvent(const QJsonObject& event)
    {
        service->sendObject(QJsonObject{
            {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", QJsonArray{event}}}}});
    }
    void pushRegistration(const QString& displayName)
    {
        pushEvent({{"type", "registerRemoteDevice"}, {"displayName", displayName}, {"once", false}});
    }
    void pushReaderState(const QString& state)
    {
        // Reports one reader in the given state, with its cloud transport working.
        const QJsonObject states{{"reader", QJsonObject{{"state", state}}},
                                 {"wsTransport", QJsonObject{{"state", "working"}}}};
        service->sendObject(QJsonObject{
            {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{states}}}}});
    }
    Operation* current() { return MainWindowTestAccess::operationManager(*window).curOp(); }
    QWidget* popupPage() const { return currentPage("widgetStackPopup"); }
    // The popup counts as shown while the general stack is on its popup page.
    bool popupShown() const { return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup"); }
    // Delivers pending deleteLater calls, so a finished operation has left the manager before it
    // is checked.
    static void runDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(MainWindowOperations, RegistrationRequestBringsTheQuestionOutOfTheTray)
{
    // Stands for a window sent to the tray.
    window->hide();
    pushRegistration("Phone");
    // The window is restored once the turn that brought the request is over.
    ASSERT_TRUE(waitUntil([this] {
        return dynamic_cast<RegisterRemoteDeviceOperation*>(current()) != nullptr && window->isVisible();
    }));
    EXPECT_EQ(popupPage(), widget("widgetPopupRegisterRemoteDevice"));

    pushEvent({{"type", "cancelRegisterRemoteDevice"}});
    ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));
    // The window was hidden before the request, so withdrawing the request hides it again.
    EXPECT_TRUE(window->isHidden()) << "withdrawn: back to the tray";
    runDeletes();
    EXPECT_EQ(current(), nullptr);
}

TEST_F(MainWindowOperations, RegistrationRequestReplacesTheRunningOperation)
{
    // The registration request must displace this running activation.
    widget<QPushButton>("buttonActivateDriver")->click();
    ASSERT_NE(dynamic_cast<ActivateDriverOperation*>(current()), nullptr);
    pushRegistration("Phone");
    ASSERT_TRUE(
        waitUntil([this] { return dynamic_cast<RegisterRemoteDeviceOperation*>(current()) != nullptr; }));
    EXPECT_EQ(popupPage(), widget("widgetPopupRegisterRemoteDevice"));
}

TEST_F(MainWindowOperations, WithdrawalLeavesOtherOperationsAlone)
{
    widget<QPushButton>("buttonGenerateQr")->click();
    Operation* qr = current();
    ASSERT_NE(dynamic_cast<QrCodeOperation*>(qr), nullptr);
    // Recorded after the window's own slot has run.
    const QSignalSpy withdrawn(handler, &CommandHandler::commandEventCancelRegisterRemoteDevice);
    pushEvent({{"type", "cancelRegisterRemoteDevice"}});
    ASSERT_TRUE(waitUntil([&] { return withdrawn.size() == 1; }));
    runDeletes();
    // The withdrawal touches only a registration operation; the QR-code operation keeps running.
    EXPECT_EQ(current(), qr);
}

TEST_F(MainWindowOperations, OnlyTheFirstActivationClosesQuietly)
{
    // A configuration pointing at CloudSim, sent together with a reader that is not activated,
    // makes the window activate the reader by itself.
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    const QJsonObject transport{{"apiAddress", cloud.url()}};
    const QJsonObject config{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}};
    const QJsonObject states{{"reader", QJsonObject{{"state", "readerNotActivated"}}}};
    service->sendObject(QJsonObject{{"cmd", "update"},
                                    {"status", "ok"},
                                    {"config", config},
                                    {"state", QJsonObject{{"readers", QJsonArray{states}}}}});

    // The automatic activation: its success closes the popup without a message.
    QVector<QJsonObject> commands = service->waitForObjects(1, 10000);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands.at(0).value("cmd"), "activateReader");
    // The reply must echo the command's id for the window to match it.
    service->sendObject({{"cmd", "activateReader"}, {"id", commands.at(0).value("id")}, {"status", "ok"}});
    ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));

    // A manual activation that succeeds ends on the success message instead.
    widget<QPushButton>("buttonActivateDriver")->click();
    commands = service->waitForObjects(1, 10000);
    ASSERT_EQ(commands.size(), 1);
    service->sendObject({{"cmd", "activateReader"}, {"id", commands.at(0).value("id")}, {"status", "ok"}});
    ASSERT_TRUE(waitUntil([this] { return popupPage() == widget("widgetPopupMessage"); }));
    EXPECT_EQ(labelText("widgetPopupMessage", "labelMessageText"), "Драйвер успешно зарегистрирован");
}

// The two ways of displacing the configuration-loading operation.
enum class Replacement
{
    RegistrationRequest,
    AutomaticActivation
};

// The name doubles as the gtest parameter name.
struct ReplacedQuestionCase
{
    const char* name;
    Replacement by;
    // The box is answered while the registration request is being handled, before the event loop turns
    // again.
    bool answeredInTheSameTurn;
};

void PrintTo(const ReplacedQuestionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The configuration loading waits in its question box when an operation replaces it.
class ReplacedQuestion : public MainWindowOperations, public testing::WithParamInterface<ReplacedQuestionCase>
{
protected:
    // Base SetUp's ASSERT only leaves createWindow, so its failure is checked here before going
    // on.
    void SetUp() override
    {
        MainWindowOperations::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
        // Address, login and password together pass loadDriverConfig, which needs an address once
        // login and password are given.
        const QJsonObject transport{{"address", "wss://transport.test"},
                                    {"apiAddress", cloud.url()},
                                    {"login", "l"},
                                    {"password", "p"}};
        const QJsonObject config{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}};
        service->sendObject(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"config", config}});
        pushReaderState("working");
        // Waits until the handler holds the working state, so the question box sees a working
        // driver.
        ASSERT_TRUE(waitUntil([this] {
            return handler->getState().typeStates.state(DriverReaderStateType::reader).state ==
                   DriverReaderState::working;
        }));
        // A file for the server that the driver works with: loading it asks first.
        path = dir.filePath("same-server.cfg");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
    }

    // Both pushes go through the link, so the replacement arrives on a later turn of the event
    // loop.
    void replace()
    {
        if (GetParam().by == Replacement::RegistrationRequest)
            pushRegistration("Phone");
        else
            pushReaderState("readerNotActivated");
    }

    bool replaced()
    {
        if (GetParam().by == Replacement::RegistrationRequest)
            return dynamic_cast<RegisterRemoteDeviceOperation*>(current()) != nullptr;
        return dynamic_cast<ActivateDriverOperation*>(current()) != nullptr;
    }

    // Picks the button by its label.
    static void clickSave(QMessageBox* box)
    {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Сохранить")
                button->click();
    }

    CloudSim cloud;
    QTemporaryDir dir;
    QString path;
};

TEST_P(ReplacedQuestion, SendsNothingForTheQuestionAndTheReplacingOperationWorks)
{
    // Answers the file dialog with the prepared file when the window opens it.
    whenModalOpens<QFileDialog>(window.get(), [this](QFileDialog* dialog) { chooseFile(dialog, path); });
    QPointer<QMessageBox> question;
    bool answered = false;
    // Kept so the lambda can disconnect itself and click at most once.
    QMetaObject::Connection sameTurn;
    whenModalOpens<QMessageBox>(window.get(), [&](QMessageBox* box) {
        question = box;
        // A QPointer turns null when the asking operation is deleted, which the wait below needs.
        const QPointer<Operation> asking = current();
        if (GetParam().answeredInTheSameTurn) {
            // Connected after the window's own slot, so it runs right after the window handled the request.
            sameTurn = QObject::connect(handler, &CommandHandler::commandEventRegisterRemoteDevice,
                                        window.get(), [&] {
                                            QObject::disconnect(sameTurn);
                                            if (question)
                                                clickSave(question);
                                        });
        }
        replace();
        // Not fatal: the box is answered in any case, or the file dialog's turn would never end.
        EXPECT_TRUE(waitUntil([&] { return replaced() && asking.isNull(); }));
        // If the question is still open, it is answered here so the nested loop can end.
        if (question)
            clickSave(question);
        answered = true;
    });
    widget<QPushButton>("buttonSetConfig")->click();
    // 15 s, because the whole modal sequence runs inside the click.
    ASSERT_TRUE(waitUntil([&] { return answered; }, 15000));
    EXPECT_TRUE(question.isNull()) << "the replaced operation's question went with it";

    QVector<QJsonObject> commands;
    // In either path the first command received must be the replacing operation's: any setConfig
    // from the question would come first and fail the cmd check.
    if (GetParam().by == Replacement::RegistrationRequest) {
        EXPECT_EQ(popupPage(), widget("widgetPopupRegisterRemoteDevice"));
        widget<QPushButton>("buttonPopupApply")->click();
        commands = service->waitForObjects(1, 10000);
        ASSERT_EQ(commands.size(), 1);
        EXPECT_EQ(commands.at(0).value("cmd").toString(), "registerRemoteDevice");
        EXPECT_TRUE(commands.at(0).value("accept").toBool());
    } else {
        // The activation reaches the cloud before the driver gets activateReader.
        ASSERT_TRUE(cloud.waitForRequests(1));
        commands = service->waitForObjects(1, 10000);
        ASSERT_EQ(commands.size(), 1);
        EXPECT_EQ(commands.at(0).value("cmd").toString(), "activateReader");
    }
    // A setConfig from the answered question would have come before the replacing operation's command.
}

// The third case answers the box in the turn that handles the registration request.
INSTANTIATE_TEST_SUITE_P(
    Replacements, ReplacedQuestion,
    testing::Values(ReplacedQuestionCase{"RegistrationRequest", Replacement::RegistrationRequest, false},
                    ReplacedQuestionCase{"AutomaticActivation", Replacement::AutomaticActivation, false},
                    ReplacedQuestionCase{"AnsweredWhileTheRegistrationRequestIsHandled",
                                         Replacement::RegistrationRequest, true}),
    [](const testing::TestParamInfo<ReplacedQuestionCase>& info) { return std::string(info.param.name); });

} // namespace
