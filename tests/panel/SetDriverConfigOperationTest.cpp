/*
 * Drives SetDriverConfigOperation through the operation fixture: each test writes a config file,
 * queues the operation, then reads the command it sends and either replies to it or answers its
 * question box. The file text reaches the setConfig command unchanged apart from line ends. A file
 * naming the driver's current server raises a question whose answer sets saveTransportCredentials
 * or cancels the load. On success, error and cancel the popup leaves a different general page
 * behind.
 */
#include "SetDriverConfigOperation.h"
#include "OperationFixture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

const char* const ServerA = "https://a.cloud.test/api";

// Builds a one-reader config with the given apiAddress, so a test can name the same server
// pushDriverConfig gave the driver, or another one.
QString configText(const QString& apiAddress)
{
    return QString(R"({"readers": [{"transport": {"address": "wss://t.test", "apiAddress": "%1",
 "login": "l", "password": "p"}}]})")
        .arg(apiAddress);
}

class SetDriverConfigOperationTest : public OperationFixture
{
protected:
    QString writeFile(const QByteArray& bytes)
    {
        // The counter gives each call its own name (config1.cfg, config2.cfg, ...), so a second
        // write never overwrites an earlier file. EXPECT is used, not ASSERT, because gtest's
        // fatal assertions cannot sit in a function that returns a value.
        const QString path = dir.filePath(QString("config%1.cfg").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    void startLoading(const QString& path)
    {
        manager->add(new SetDriverConfigOperation(popup, gui, handler, path), Operation::StartQueued);
    }
    // Presses the button with the caption in the open question box; records the box's text.
    void answerQuestion(const QString& caption)
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A fatal failure here returns only from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(box, nullptr) << "no question box";
        questionText = box->text();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == caption)
                button->click();
        }
    }

    QTemporaryDir dir;
    int files = 0;
    QString questionText;
};

struct SentTextCase
{
    const char* name;
    QByteArray file;
    QString sent;
};

void PrintTo(const SentTextCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetDriverConfigSentText : public SetDriverConfigOperationTest,
                                public testing::WithParamInterface<SentTextCase>
{};

// The driver is on ServerA and none of these files names that server, so the operation sends at
// once with the status page showing and saveTransportCredentials false.
TEST_P(SetDriverConfigSentText, SendsTheTextUnchangedWithoutQuestion)
{
    pushDriverConfig(ServerA);
    startLoading(writeFile(GetParam().file));
    EXPECT_EQ(popupPage(), ui.widgetPopupStatus);
    EXPECT_EQ(statusText(), "Выполняется загрузка конфигурации...");
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("cmd"), "setConfig");
    EXPECT_EQ(command.value("config"), GetParam().sent);
    EXPECT_EQ(command.value("saveTransportCredentials"), false);
}

// WindowsLineEnds traces the only change made: each \r\n pair arrives as \n. Empty, non-JSON and
// array text are all sent as they are.
INSTANTIATE_TEST_SUITE_P(
    Files, SetDriverConfigSentText,
    testing::Values(SentTextCase{"Empty", "", ""}, SentTextCase{"NotJson", "not json {", "not json {"},
                    SentTextCase{"Array", "[1,2]", "[1,2]"},
                    SentTextCase{"WindowsLineEnds", "{\r\n\"readers\": []\r\n}\r\n",
                                 "{\n\"readers\": []\n}\n"},
                    SentTextCase{"OtherServer", configText("https://b.cloud.test/api").toUtf8(),
                                 configText("https://b.cloud.test/api")},
                    SentTextCase{"Cyrillic", "{\"name\": \"Считыватель\"}", "{\"name\": \"Считыватель\"}"}),
    [](const testing::TestParamInfo<SentTextCase>& info) { return std::string(info.param.name); });

// Even on the same server, the readerNotActivated state brings no question and no kept
// credentials.
TEST_F(SetDriverConfigOperationTest, NoQuestionWhileTheReaderDoesNotWork)
{
    pushDriverConfig(ServerA, "l", "p", "readerNotActivated");
    startLoading(writeFile(configText(ServerA).toUtf8()));
    EXPECT_EQ(nextCommand().value("saveTransportCredentials"), false);
}

struct QuestionCase
{
    const char* caption;
    bool sends;
    bool save;
};

void PrintTo(const QuestionCase& c, std::ostream* os)
{
    *os << (!c.sends ? "SendsNothing" : c.save ? "SendsAndSaves" : "SendsWithoutSaving");
}

class SetDriverConfigQuestion : public SetDriverConfigOperationTest,
                                public testing::WithParamInterface<QuestionCase>
{};

TEST_P(SetDriverConfigQuestion, SameServerAsksWhetherToKeepTheConnection)
{
    pushDriverConfig(ServerA, "l", "p");
    // The same server after lower-casing and dropping trailing slashes.
    const QString path = writeFile(configText("HTTPS://A.cloud.test/api//").toUtf8());
    startLoading(path);
    ASSERT_NO_FATAL_FAILURE(answerQuestion(GetParam().caption));
    EXPECT_EQ(questionText, "На драйвере уже есть соединение к этому серверу.\r\nУдалить существующее "
                            "соединение и зарегистрировать снова или сохранить существующее соединение?");
    // On cancel no popup appears and no command follows within the wait. Once deferred deletions
    // run, the manager has no current operation.
    if (!GetParam().sends) {
        EXPECT_FALSE(popupShown());
        EXPECT_TRUE(noCommandFor(200));
        runDeletes();
        EXPECT_EQ(manager->curOp(), nullptr);
        return;
    }
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("saveTransportCredentials"), GetParam().save);
    // The config goes out with the address exactly as written in the file; the normalized form
    // serves only for the comparison.
    EXPECT_EQ(command.value("config"), configText("HTTPS://A.cloud.test/api//"));
}

// "Сохранить" sends with saveTransportCredentials true, "Зарегистрировать снова" sends with it
// false, and "Отмена" sends nothing.
INSTANTIATE_TEST_SUITE_P(Answers, SetDriverConfigQuestion,
                         testing::Values(QuestionCase{"Сохранить", true, true},
                                         QuestionCase{"Зарегистрировать снова", true, false},
                                         QuestionCase{"Отмена", false, false}));

// On success, closing the message goes to the main general page even though the settings page was
// showing before the load.
TEST_F(SetDriverConfigOperationTest, SuccessReturnsToTheMainPage)
{
    popup.mainUi()->widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    startLoading(writeFile("{}"));
    replyOk(nextCommand());
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Конфигурация успешно загружена");
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
    runDeletes();
    EXPECT_EQ(manager->curOp(), nullptr);
}

TEST_F(SetDriverConfigOperationTest, ErrorReturnsToThePageBeforeThePopup)
{
    ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    startLoading(writeFile("{}"));
    replyError(nextCommand(), "bad config");
    ASSERT_TRUE(waitForPopupPage(ui.widgetPopupMessage));
    EXPECT_EQ(messageText(), "Не удалось загрузить конфигурацию");
    EXPECT_EQ(messageSubText(), "Статус: bad config");
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralSettings);
}

TEST_F(SetDriverConfigOperationTest, CancelIgnoresTheLateReply)
{
    startLoading(writeFile("{}"));
    const QJsonObject command = nextCommand();
    ui.buttonPopupCancel->click();
    EXPECT_EQ(generalPage(), ui.widgetGeneralMain);
    // Counting handedOn before the reply and waiting for one more proves the late reply was
    // processed, so the popup check after it is not made too early.
    const int handed = handedOn.size();
    replyOk(command);
    ASSERT_TRUE(waitForHandedOn(handed + 1));
    EXPECT_FALSE(popupShown());
}

} // namespace
