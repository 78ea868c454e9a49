/*
 * Tests RegisterRemoteDeviceOperation, which asks the user to accept or decline a remote device,
 * sends the answer to the driver as a command and then shows the outcome. Each case builds the
 * incoming event with makeEvent, adds the operation with StartReplace, clicks an answer, and feeds
 * the driver reply through the fixture's nextCommand, replyOk and replyError. The parameterised
 * suites cover the two request kinds, the two answers and stop() in each of three states. The
 * remaining cases check when the main window goes back to the tray after the message and when it
 * stays shown, and that replies arriving late change nothing.
 */
#include "RegisterRemoteDeviceOperation.h"
#include "OperationFixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

namespace {

// Fills the raw event object and the parsed fields with the same values; extra carries members the
// command must echo back, and type, displayName and once overwrite any entries of the same name in
// it.
CommandHandler::CommandEventRegisterRemoteDevice makeEvent(const QString& displayName, bool once,
                                                           QJsonObject extra = {})
{
    CommandHandler::CommandEventRegisterRemoteDevice event;
    extra["type"] = "registerRemoteDevice";
    extra["displayName"] = displayName;
    extra["once"] = once;
    event.event = extra;
    event.displayName = displayName;
    event.once = once;
    return event;
}

class RegisterRemoteDeviceOperationTest : public OperationFixture
{
protected:
    // With StartReplace a new operation takes the place of the current one, as the second-event
    // test checks.
    RegisterRemoteDeviceOperation*
    startQuestion(const CommandHandler::CommandEventRegisterRemoteDevice& event)
    {
        // The window is passed in so that the operation can show it and hide it again.
        auto* op = new RegisterRemoteDeviceOperation(&window, popup, gui, handler, event);
        manager->add(op, Operation::StartReplace);
        // The main window restores itself after adding the operation.
        window.show();
        return op;
    }
};

// once picks the kind: true is a connection request, false a registration, each with its own title
// and question.
struct QuestionCase
{
    bool once;
    const char* title;
    const char* question;
};

void PrintTo(const QuestionCase& c, std::ostream* os)
{
    *os << (c.once ? "Connection" : "Registration");
}

class RegisterRemoteDeviceQuestion : public RegisterRemoteDeviceOperationTest,
                                     public testing::WithParamInterface<QuestionCase>
{};

TEST_P(RegisterRemoteDeviceQuestion, AsksWithTheTextsOfTheRequestKind)
{
    // The name holds markup; the expected question shows it escaped, so the device name appears as
    // plain text.
    startQuestion(makeEvent("Pixel <i>7</i>", GetParam().once));
    EXPECT_EQ(popupPage(), ui.widgetPopupRegisterRemoteDevice);
    EXPECT_EQ(ui.labelRRDMessage->text(), GetParam().title);
    EXPECT_EQ(ui.labelRRDSubMessage->text(), GetParam().question);
    EXPECT_EQ(ui.buttonPopupCancel->text(), "Отклонить");
    EXPECT_EQ(ui.buttonPopupApply->text(), "Подтвердить");
    // isVisibleTo checks Apply relative to the window, whatever the window's own visibility.
    EXPECT_TRUE(ui.buttonPopupApply->isVisibleTo(&window));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RegisterRemoteDeviceQuestion,
    testing::Values(
        QuestionCase{true, "Подключение мобильного устройства",
                     "Поступил запрос на подключение мобильного устройства:<br/><b>Pixel "
                     "&lt;i&gt;7&lt;/i&gt;</b>.<br/>Разрешить подключение мобильного устройства?"},
        QuestionCase{false, "Регистрация мобильного устройства",
                     "Поступил запрос на регистрацию мобильного устройства:<br/><b>Pixel "
                     "&lt;i&gt;7&lt;/i&gt;</b>.<br/>Зарегистрировать мобильное устройство?"}));

// One answer: whether to accept, and the status, success and failure texts expected for it.
struct AnswerCase
{
    bool accept;
    const char* status;
    const char* success;
    const char* failure;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << (c.accept ? "Accept" : "Decline");
}

class RegisterRemoteDeviceAnswer : public RegisterRemoteDeviceOperationTest,
                                   public testing::WithParamInterface<AnswerCase>
{
protected:
    QPushButton* answerButton() const
    {
        // Accept is the Apply button and decline the Cancel button.
        return GetParam().accept ? ui.buttonPopupApply : ui.buttonPopupCancel;
    }
};

TEST_P(RegisterRemoteDeviceAnswer, SendsTheEventBackWithTheAnswer)
{
    // An "accept" of the event itself must not override the user's answer.
    startQuestion(makeEvent("Phone", true, {{"deviceId", "d-17"}, {"accept", !GetParam().accept}}));
    answerButton()->click();
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
    EXPECT_EQ(statusText(), GetParam().status);

    // The command echoes the event's members back, together with cmd, the user's own accept and an
    // id.
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("cmd"), "registerRemoteDevice");
    EXPECT_EQ(command.value("type"), "registerRemoteDevice");
    EXPECT_EQ(command.value("displayName"), "Phone");
    EXPECT_EQ(command.value("once"), true);
    EXPECT_EQ(command.value("deviceId"), "d-17");
    EXPECT_EQ(command.value("accept"), GetParam().accept);
    EXPECT_TRUE(command.value("id").toString().startsWith('{'));

    replyOk(command);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), GetParam().success);
    // OK closes the popup, but a window that was already shown stays shown.
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
    EXPECT_TRUE(window.isVisible());
}

TEST_P(RegisterRemoteDeviceAnswer, DriverErrorKeepsTheWindowShown)
{
    // Hidden first, as if in the tray; the operation shows it, and an error must leave it shown.
    window.hide();
    startQuestion(makeEvent("Phone", false));
    answerButton()->click();
    replyError(nextCommand(), "занято");
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), GetParam().failure);
    EXPECT_EQ(messageSubText(), "Статус: занято");
    // 3300 ms outlasts the 3000 ms a success message waits before hiding the window, so this shows
    // that no such timer runs after an error.
    processEventsFor(3300);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(popupShown());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RegisterRemoteDeviceAnswer,
    testing::Values(AnswerCase{true, "Выполняется подтверждение регистрации...",
                               "Регистрация успешно подтверждена", "Не удалось подтвердить регистрацию"},
                    AnswerCase{false, "Выполняется отклонение регистрации...",
                               "Регистрация успешно отклонена", "Не удалось отклонить регистрацию"}));

TEST_F(RegisterRemoteDeviceOperationTest, WindowFromTheTrayGoesBackAfterTheMessage)
{
    window.hide();
    startQuestion(makeEvent("Phone", false));
    ui.buttonPopupApply->click();
    const QJsonObject command = nextCommand();
    // Started before the reply starts the message's time, so that it spans at least that time however late
    // the hiding is seen (a coarse timer fires up to 5 % early).
    QElapsedTimer sinceReply;
    sinceReply.start();
    replyOk(command);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    // The message stays 3000 ms; a few seconds more leave room for a loaded machine.
    ASSERT_TRUE(waitUntil([this] { return window.isHidden(); }, 3000 + 3000));
    // A coarse timer may fire 5 % early, at 2850 ms; 2800 leaves further margin.
    EXPECT_GE(sinceReply.elapsed(), 2800) << "the message stays 3000 ms";
    EXPECT_FALSE(popupShown());
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
}

TEST_F(RegisterRemoteDeviceOperationTest, OkBeforeTheTimerLeavesTheWindowShown)
{
    window.hide();
    startQuestion(makeEvent("Phone", false));
    ui.buttonPopupApply->click();
    replyOk(nextCommand());
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    // OK before the 3000 ms have passed stops the hiding, so the window is still shown once that
    // time is over.
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
    processEventsFor(3300);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(RegisterRemoteDeviceOperationTest, CancelWhilePendingIgnoresTheLateReply)
{
    startQuestion(makeEvent("Phone", false));
    ui.buttonPopupApply->click();
    const QJsonObject command = nextCommand();
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
    // Waiting for handedOn to grow by one shows that the late reply has been processed before the
    // popup is checked.
    const int handed = handedOn.size();
    replyOk(command);
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_FALSE(popupShown());
}

// stop() in each state: question shown, answer pending, message counting down.
class RegisterRemoteDeviceStop : public RegisterRemoteDeviceOperationTest,
                                 public testing::WithParamInterface<int>
{};

TEST_P(RegisterRemoteDeviceStop, ClosesAndHidesTheWindowThatWasInTheTray)
{
    window.hide();
    auto* op = startQuestion(makeEvent("Phone", false));
    QJsonObject command;
    // Parameter 1 adds the answer click; parameter 2 also adds the reply and waits for the message
    // page.
    if (GetParam() >= 1) {
        ui.buttonPopupApply->click();
        command = nextCommand();
    }
    if (GetParam() >= 2) {
        replyOk(command);
        ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    }
    // In every state, stop() closes the popup and hides the window again, since it was in the
    // tray.
    op->stop();
    EXPECT_TRUE(window.isHidden());
    EXPECT_FALSE(popupShown());
    // Only in state 1 is a reply still outstanding, so only there can one arrive late.
    if (GetParam() == 1) {
        const int handed = handedOn.size();
        replyOk(command);
        ASSERT_TRUE(waitForHandedOn(handed + 1));
    }
    EXPECT_FALSE(popupShown()) << "a late reply reaches nothing";
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, RegisterRemoteDeviceStop, testing::Values(0, 1, 2));

TEST_F(RegisterRemoteDeviceOperationTest, SecondEventReplacesTheFirstQuestion)
{
    startQuestion(makeEvent("First", false));
    ui.buttonPopupApply->click();
    const QJsonObject first = nextCommand();
    // The second event arrives while the first answer still waits for its reply; runDeletes lets
    // the replaced operation be destroyed.
    startQuestion(makeEvent("Second", true));
    runDeletes();
    EXPECT_EQ(popupPage(), ui.widgetPopupRegisterRemoteDevice);
    EXPECT_TRUE(ui.labelRRDSubMessage->text().contains("Second"));
    const int handed = handedOn.size();
    // The reply to the replaced operation's command must leave the new question on screen.
    replyOk(first);
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_EQ(popupPage(), ui.widgetPopupRegisterRemoteDevice)
        << "the replaced answer's reply reaches nothing";
}

} // namespace
