/*
 * Drives the activation operation against a simulated cloud and the fixture's driver link. The
 * operation posts a registration request, turns the account in the cloud's reply into an
 * activateReader command, and shows the outcome on the popup. Each test starts a CloudSim, pushes
 * a driver config carrying the sim's address, then starts the operation. nextCommand reads what
 * the driver got, and replyOk or replyError answers it.
 */
#include "ActivateDriverOperation.h"
#include "CloudSim.h"
#include "OperationFixture.h"

#include <QPushButton>

namespace {

// Title shown when the cloud step fails, whether the reply lacks a usable account or the cloud
// reports an error.
const char* const CloudFailedTitle = "Не удалось зарегистрировать драйвер";

class ActivateDriverOperationTest : public OperationFixture
{
protected:
    void startActivation(bool quietSuccess)
    {
        // StartReplace puts the new operation in place of any current one; quietSuccess makes a
        // successful run close the popup without a message.
        manager->add(new ActivateDriverOperation(popup, gui, handler, http, *settings, quietSuccess),
                     Operation::StartReplace);
    }
};

TEST_F(ActivateDriverOperationTest, RegistersWithTheCloudThenActivatesTheReader)
{
    CloudSim cloud(
        {"--login", "acc-name", "--password", "acc-secret", "--transport-address", "wss://t.test/ws"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    // The address is given with a trailing slash, yet the command's apiAddress below is the cloud
    // URL lowercased, without it.
    pushDriverConfig(cloud.url() + "/", "", "", "readerNotActivated");
    startActivation(false);
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
    EXPECT_EQ(statusText(), "Выполняется регистрация драйвера...");

    const QJsonObject command = nextCommand();
    ASSERT_TRUE(cloud.waitForRequests(1));
    const QJsonObject request = cloud.requests().at(0);
    EXPECT_EQ(request.value("path").toString(), "/api/v2/driver/register");
    EXPECT_TRUE(requestHeader(request, "Authorization").isNull());
    const QJsonObject body = requestBody(request);
    EXPECT_EQ(body.value("protoVersion"), 1);
    const QJsonObject fingerprint = body.value("fingerprint").toObject();
    // keys() comes back sorted, so this pins the fingerprint to exactly these four fields, each a
    // string.
    EXPECT_EQ(fingerprint.keys(), QStringList({"machineName", "osRelease", "osType", "systemId"}));
    EXPECT_EQ(fingerprint.value("osType"), "Linux");
    for (const QJsonValue& value : fingerprint)
        EXPECT_TRUE(value.isString());

    // Login, password and transport address are the ones the simulated cloud put in its account
    // reply, which proves that reply reached the command.
    EXPECT_EQ(command.value("cmd"), "activateReader");
    EXPECT_EQ(command.value("login"), "acc-name");
    EXPECT_EQ(command.value("password"), "acc-secret");
    EXPECT_EQ(command.value("transportAddress"), "wss://t.test/ws");
    EXPECT_EQ(command.value("apiAddress"), cloud.url().toLower());
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus) << "the status popup stays while the driver works";

    // Only the driver's success ends the status page; the message then has an empty sub-text, and
    // cancel closes it.
    replyOk(command);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Драйвер успешно зарегистрирован");
    EXPECT_EQ(messageSubText(), "");
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
}

TEST_F(ActivateDriverOperationTest, QuietSuccessClosesWithoutMessage)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(true);
    replyOk(nextCommand());
    // With quietSuccess no message page appears; once deferred deletes run, the manager holds no
    // operation.
    ASSERT_TRUE(waitUntil([this] { return !popupShown(); }));
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
}

struct CloudReplyCase
{
    const char* name;
    QString body;
};

void PrintTo(const CloudReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActivateDriverBadAccount : public ActivateDriverOperationTest,
                                 public testing::WithParamInterface<CloudReplyCase>
{};

// Each body lacks a usable account, so the operation stops after the cloud: the data-format text
// appears under the registration-failure title, and no command reaches the driver within 200 ms.
TEST_P(ActivateDriverBadAccount, ShowsDataFormatErrorAndSendsNothing)
{
    CloudSim cloud({"--body", GetParam().body});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), CloudFailedTitle);
    EXPECT_EQ(messageSubText(), "Неверный формат данных");
    EXPECT_TRUE(noCommandFor(200));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ActivateDriverBadAccount,
    testing::Values(
        CloudReplyCase{"NoAccount", R"({"status":"ok"})"},
        CloudReplyCase{"AccountNotObject", R"({"status":"ok","account":"a"})"},
        CloudReplyCase{"EmptyName", R"({"status":"ok","account":{"name":"","password":"p"}})"},
        CloudReplyCase{"EmptyPassword", R"({"status":"ok","account":{"name":"n","password":""}})"},
        CloudReplyCase{"PasswordNotString", R"({"status":"ok","account":{"name":"n","password":5}})"}),
    [](const testing::TestParamInfo<CloudReplyCase>& info) { return std::string(info.param.name); });

// An account with a name and password but no transport address is accepted; the command carries an
// empty transport address.
TEST_F(ActivateDriverOperationTest, MissingTransportAddressSendsEmptyText)
{
    CloudSim cloud({"--body", R"({"status":"ok","account":{"name":"n","password":"p"}})"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("transportAddress"), "");
    EXPECT_EQ(command.value("login"), "n");
}

TEST_F(ActivateDriverOperationTest, CloudErrorIsShownUnderTheRegistrationTitle)
{
    // An error envelope makes the cloud refuse the request, and its error message becomes the
    // sub-text as is.
    CloudSim cloud({"--envelope-status", "error", "--error-message", "Сервер занят"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), CloudFailedTitle);
    EXPECT_EQ(messageSubText(), "Сервер занят");
}

// A driver refusal shows its reason after a status prefix, and a closed driver link shows the
// request-error text with a trailing newline, both under the activation title.
TEST_F(ActivateDriverOperationTest, DriverRefusalAndLinkLossShowTheActivationTitle)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    replyError(nextCommand(), "нет места");
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Ошибка зарегистрации драйвера");
    EXPECT_EQ(messageSubText(), "Статус: нет места");
    ui.buttonPopupCancel->click();
    runDeletes();

    startActivation(false);
    ASSERT_FALSE(nextCommand().isEmpty());
    driver.closeClient();
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Ошибка зарегистрации драйвера");
    EXPECT_EQ(messageSubText(), "Ошибка выполнения запроса\n");
}

TEST_F(ActivateDriverOperationTest, CancelWhileTheCloudAnswersSendsNothingToTheDriver)
{
    // The cloud answers 700 ms late; cancelling once its request has arrived drops that answer: no
    // command within 1500 ms, well past the delay, and the popup stays closed.
    CloudSim cloud({"--delay", "700"});
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    ASSERT_TRUE(cloud.waitForRequests(1));
    ui.buttonPopupCancel->click();
    EXPECT_FALSE(popupShown());
    EXPECT_TRUE(noCommandFor(1500));
    EXPECT_FALSE(popupShown());
}

TEST_F(ActivateDriverOperationTest, CancelWhileTheDriverWorksIgnoresItsReply)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    const QJsonObject command = nextCommand();
    ASSERT_FALSE(command.isEmpty());
    ui.buttonPopupCancel->click();
    // The reply still gets through the fixture, counted in handedOn, but the cancelled operation
    // no longer shows anything.
    const int handed = handedOn.size();
    replyOk(command);
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_FALSE(popupShown());
}

TEST_F(ActivateDriverOperationTest, SecondActivationReplacesTheFirst)
{
    CloudSim cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error().toStdString();
    pushDriverConfig(cloud.url(), "", "", "readerNotActivated");
    startActivation(false);
    const QJsonObject first = nextCommand();
    ASSERT_FALSE(first.isEmpty());
    startActivation(false);
    runDeletes();
    const QJsonObject second = nextCommand();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first.value("id"), second.value("id"));

    const int handed = handedOn.size();
    // The first operation was replaced: its error reply is handed on yet leaves the status page,
    // and only the second's reply ends it.
    replyError(first, "stale");
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus) << "the replaced operation's reply reaches nothing";
    replyOk(second);
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Драйвер успешно зарегистрирован");
}

} // namespace
