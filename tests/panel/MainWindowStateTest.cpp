/*
 * Runs one test per row of a table that pairs a link state and reader type states with what the
 * window must show. emitState applies the row, and the test then checks the main stack's page, the
 * texts on the status or message page, and the message icon. It also checks the window icon and
 * tray tooltip, and saves a picture named main_ and the row name.
 */
#include "MainWindowFixture.h"
#include "Screenshot.h"

namespace {

using Types = MainWindowFixture::TypeStates;

// The tray tooltip with no state text; rows append a period, a space and their text.
const QString Title = "Панель управления Orvanta";

// One expected outcome. The types matter only for StateDriverStateKnown rows, and an empty list
// there means no reader is reported.
struct StateRow
{
    const char* name;
    CommandHandler::State link;
    Types types;
    const char* page;
    // For a message page: its title and sub-text; for the status page: the status text.
    QString pageText;
    QString pageSubText;
    const char* pageIcon; // the message icon, or null when hidden / not a message page
    const char* trayIcon;
    QString toolTip;
};

// Lets gtest print a row by its name in failure messages.
void PrintTo(const StateRow& row, std::ostream* os)
{
    *os << row.name;
}

// Later rows cover how reader types combine: a card on the local server wins over a cloud error,
// both servers in error name the local server in the tooltip, and a reader state with no page of
// its own falls back to the status page with a numeric text.
const StateRow stateRows[] = {
    {"Stopped",
     CommandHandler::StateStopped,
     {},
     "widgetMainStatus",
     "",
     "",
     nullptr,
     ":/images/state_gray.png",
     Title},
    {"Connecting",
     CommandHandler::StateConnecting,
     {},
     "widgetMainStatus",
     "Подключение к драйверу...",
     "",
     nullptr,
     ":/images/state_gray.png",
     Title + ". Подключение к драйверу..."},
    {"ServiceUnavailable",
     CommandHandler::StateServiceUnavailable,
     {},
     "widgetMainMessage",
     "Не удалось подключиться к службе контроля драйвера",
     "Служба не установлена или отключена в диспетчере служб.",
     ":/images/error.png",
     ":/images/state_err.png",
     Title + ". Не удалось подключиться к службе контроля драйвера"},
    {"DriverUnavailable",
     CommandHandler::StateDriverUnavailable,
     {},
     "widgetMainMessage",
     "Не удалось подключиться к драйверу",
     "Драйвер не установлен или отключен в диспетчере устройств.",
     ":/images/error.png",
     ":/images/state_err.png",
     Title + ". Не удалось подключиться к драйверу"},
    {"DriverConnected",
     CommandHandler::StateDriverConnected,
     {},
     "widgetMainMessage",
     "Подключение к драйверу установлено",
     "",
     ":/images/state_gray.png",
     ":/images/state_gray.png",
     Title + ". Подключение к драйверу установлено"},
    {"ReaderNone",
     CommandHandler::StateDriverStateKnown,
     {},
     "widgetMainMessage",
     "Считыватель драйвера не запущен",
     "",
     ":/images/warning.png",
     ":/images/state_gray.png",
     Title + ". Считыватель драйвера не запущен"},
    {"ReaderNoConfig",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::readerNoConfig, ""}},
     "widgetDriverNotConfigured",
     "",
     "",
     nullptr,
     ":/images/state_warn.png",
     Title + ". Драйвер не настроен"},
    {"ReaderNotActivated",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::readerNotActivated, ""}},
     "widgetDriverNotActivated",
     "",
     "",
     nullptr,
     ":/images/state_warn.png",
     Title + ". Драйвер не зарегистрирован"},
    {"ReaderOtherState",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::wsClientError, ""}},
     "widgetMainStatus",
     "driver state: 5",
     "",
     nullptr,
     ":/images/state_gray.png",
     Title + ". driver state: 5"},
    {"WorkingNoTransports",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::working, ""}},
     "widgetContentTransport",
     "",
     "",
     nullptr,
     ":/images/state_norm.png",
     Title},
    {"WorkingCloudConnecting",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::working, ""},
      {DriverReaderStateType::wsTransport, DriverReaderState::wsClientConnecting, "нет связи"},
      {DriverReaderStateType::wsServer, DriverReaderState::working, ""}},
     "widgetContentTransport",
     "",
     "",
     nullptr,
     ":/images/state_warn.png",
     Title + ". Драйвер не подключен к серверу"},
    {"WorkingCardWinsOverError",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::working, ""},
      {DriverReaderStateType::wsTransport, DriverReaderState::wsClientError, "отказ"},
      {DriverReaderStateType::wsServer, DriverReaderState::cardExists, ""}},
     "widgetContentTransport",
     "",
     "",
     nullptr,
     ":/images/state_card.png",
     Title + ". Подключена карта"},
    {"WorkingBothInErrorNamesTheLocalServer",
     CommandHandler::StateDriverStateKnown,
     {{DriverReaderStateType::reader, DriverReaderState::working, ""},
      {DriverReaderStateType::wsTransport, DriverReaderState::wsClientError, ""},
      {DriverReaderStateType::wsServer, DriverReaderState::wsServerError, ""}},
     "widgetContentTransport",
     "",
     "",
     nullptr,
     ":/images/state_warn.png",
     Title + ". Ошибка запуска локального сервера"},
};

class MainWindowState : public MainWindowFixture, public ::testing::WithParamInterface<StateRow>
{};

} // namespace

TEST_P(MainWindowState, PageTextsIconAndToolTip)
{
    const StateRow& row = GetParam();
    emitState(row.link, row.types);

    // The page name is looked up as a widget and compared with the main stack's current page.
    EXPECT_EQ(currentPage("widgetStackMain"), widget(row.page));
    const QString page = QLatin1String(row.page);
    // Only the status and message pages have texts to check; for other pages, the stack page and
    // icons are all that is checked.
    if (page == "widgetMainStatus") {
        EXPECT_EQ(labelText(row.page, "labelStatusText"), row.pageText);
    } else if (page == "widgetMainMessage") {
        EXPECT_EQ(labelText(row.page, "labelMessageText"), row.pageText);
        EXPECT_EQ(labelText(row.page, "labelMessageSubText"), row.pageSubText);
        const auto* icon = widget(row.page)->findChild<QLabel*>("labelMessageIcon");
        // The label's pixmap is compared as an image with the expected icon rendered at the
        // label's own size, so a scaled copy of the same resource matches.
        EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(),
                  QIcon(QLatin1String(row.pageIcon)).pixmap(icon->size()).toImage());
    }
    // Both icons are compared through the fixture's image helper.
    EXPECT_EQ(image(window->windowIcon()), image(row.trayIcon));
    EXPECT_EQ(MainWindowTestAccess::trayToolTip(*window), row.toolTip);
    EXPECT_TRUE(saveScreenshot(*window, QStringLiteral("main_%1").arg(QLatin1String(row.name))));
}

// Each test instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowState, ::testing::ValuesIn(stateRows),
                         [](const ::testing::TestParamInfo<StateRow>& info) { return info.param.name; });
