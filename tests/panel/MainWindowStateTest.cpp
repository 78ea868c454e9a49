#include "ApiError.h"
#include "MainWindowFixture.h"
#include "Screenshot.h"

namespace {

using Types = std::vector<std::tuple<DriverReaderStateType::Type, DriverReaderState::State, const char*>>;

const QString Title = "Панель управления Orvanta";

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

void PrintTo(const StateRow& row, std::ostream* os)
{
    *os << row.name;
}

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

    EXPECT_EQ(currentPage("widgetStackMain"), widget(row.page));
    const QString page = QLatin1String(row.page);
    if (page == "widgetMainStatus") {
        EXPECT_EQ(labelText(row.page, "labelStatusText"), row.pageText);
    } else if (page == "widgetMainMessage") {
        EXPECT_EQ(labelText(row.page, "labelMessageText"), row.pageText);
        EXPECT_EQ(labelText(row.page, "labelMessageSubText"), row.pageSubText);
        const auto* icon = widget(row.page)->findChild<QLabel*>("labelMessageIcon");
        EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(),
                  QIcon(QLatin1String(row.pageIcon)).pixmap(icon->size()).toImage());
    }
    EXPECT_EQ(image(window->windowIcon()), image(row.trayIcon));
    EXPECT_EQ(MainWindowTestAccess::trayToolTip(*window), row.toolTip);
    EXPECT_TRUE(saveScreenshot(*window, QStringLiteral("main_%1").arg(QLatin1String(row.name))));
}

TEST_F(MainWindowFixture, SettingsPageScreenshot)
{
    widget<QStackedWidget>("widgetStackGeneral")->setCurrentWidget(widget("widgetGeneralSettings"));
    EXPECT_TRUE(saveScreenshot(*window, "settings_page"));
}

INSTANTIATE_TEST_SUITE_P(Rows, MainWindowState, ::testing::ValuesIn(stateRows),
                         [](const ::testing::TestParamInfo<StateRow>& info) { return info.param.name; });

TEST_F(MainWindowFixture, PopupScreenshots)
{
    using Opts = PopupWidgetManager::Opts;
    PopupWidgetManager& popup = MainWindowTestAccess::popup(*window);
    GUI& gui = MainWindowTestAccess::gui(*window);
    const Opts okClose = Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                                          &popup, SLOT(hidePopup()));
    popup.showPopupMessage("Драйвер успешно зарегистрирован", "", gui.ok.get(), okClose);
    EXPECT_TRUE(saveScreenshot(*window, "popup_message"));
    ApiError error(true);
    error.message = "Unable to connect";
    popup.showPopupApiError("Ошибка регистрации драйвера", error, gui.error.get(), okClose);
    EXPECT_TRUE(saveScreenshot(*window, "popup_api_error"));
    popup.showPopupStatus("Выполняется генерация QR-кода...",
                          Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextCancel,
                                           &popup, SLOT(hidePopup())));
    EXPECT_TRUE(saveScreenshot(*window, "popup_status"));
    auto* qr = widget<QLabel>("labelQrCode");
    QPixmap pattern(29, 29);
    pattern.fill(Qt::white);
    qr->setPixmap(pattern);
    popup.showPopup(widget("widgetPopupQr"), okClose);
    EXPECT_TRUE(saveScreenshot(*window, "popup_qr"));
    widget<QLabel>("labelRRDSubMessage")
        ->setText(
            "Мобильное устройство <b>Pixel 7</b> запрашивает регистрацию считывателя.<br><br>Подтвердить?");
    popup.showPopup(widget("widgetPopupRegisterRemoteDevice"),
                    Opts()
                        .addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextDecline, &popup,
                                   SLOT(hidePopup()))
                        .addButton(PopupWidgetManager::ButtonApply, PopupWidgetManager::TextConfirm, &popup,
                                   SLOT(hidePopup())));
    EXPECT_TRUE(saveScreenshot(*window, "popup_question"));
}
