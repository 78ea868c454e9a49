/*
 * Checks how the main window's transport list and its detail stacks follow the reader states the
 * driver reports. The tests cover which entries appear, their captions and icons, which page each
 * stack shows, when the discovery-service warning is visible, and that the list outlives a driver
 * that becomes unavailable. Each step pushes a complete set of states through emitState and then
 * finds widgets by object name. Screenshots are saved at points where the window looks
 * distinctive.
 */
#include "MainWindowFixture.h"
#include "Screenshot.h"

#include <QAbstractItemModel>
#include <QListView>

using MainWindowTransports = MainWindowFixture;

namespace {

using Types = MainWindowFixture::TypeStates;

// Reads the display text of column 0 of every row in model order; an empty model gives an empty
// list.
QStringList entries(QListView* list)
{
    QStringList captions;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        captions << list->model()->index(row, 0).data().toString();
    return captions;
}

// Renders the entry's decoration at 32x32, so it can be compared pixel by pixel with the fixture's
// image(); a row without an icon gives a null image.
QImage entryIcon(QListView* list, int row)
{
    return list->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(32, 32).toImage();
}

// The pixmap is fetched by value; a label without a pixmap yields a null image.
QImage labelImage(QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

} // namespace

TEST_F(MainWindowTransports, EntriesPagesAndPictures)
{
    auto* list = widget<QListView>("listViewTransports");
    // Cloud transport still connecting with a detail text, local server working: both entries are
    // listed, cloud first.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsServer, DriverReaderState::working, ""},
               {DriverReaderStateType::wsTransport, DriverReaderState::wsClientConnecting,
                "Нет ответа от сервера"}});
    EXPECT_EQ(entries(list), QStringList({"Облачный сервер", "Локальный сервер"}));
    // The connecting cloud entry shows the warning icon, while the working local server keeps its
    // plain server icon.
    EXPECT_EQ(entryIcon(list, 0), image(":/images/warning.png"));
    EXPECT_EQ(entryIcon(list, 1), image(":/images/transport_server.png"));
    EXPECT_EQ(currentPage("widgetStackWsClient"), widget("widgetWsClientMessage"));
    EXPECT_EQ(labelText("widgetWsClientMessage", "labelMessageText"), "Драйвер не подключен к серверу");
    EXPECT_EQ(labelText("widgetWsClientMessage", "labelMessageSubText"), "Нет ответа от сервера");
    EXPECT_EQ(currentPage("widgetStackWsServer"), widget("widgetWsServerNorm"));
    auto* serverPicture = widget<QLabel>("iconWsServerCard");
    // The expected picture is rendered at the label's own size in Normal/On mode, so the window
    // must scale the icon the same way.
    EXPECT_EQ(labelImage(serverPicture), QIcon(":/images/transport_server.png")
                                             .pixmap(serverPicture->size(), QIcon::Normal, QIcon::On)
                                             .toImage());
    // The cloud server is handled first, so its entry became the current one.
    EXPECT_EQ(currentPage("widgetStackTransport"), widget("widgetContentTransportWsClient"));
    EXPECT_TRUE(saveScreenshot(*window, "main_transport_cloud_error"));

    // Dropping the wsServer state removes the local entry and sends its detail stack to the None
    // page.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsTransport, DriverReaderState::cardExists, ""}});
    EXPECT_EQ(entries(list), QStringList({"Облачный сервер"}));
    // A card on the cloud transport switches the entry icon to the card picture and its detail
    // stack to the normal page.
    EXPECT_EQ(entryIcon(list, 0), image(":/images/state_card.png"));
    EXPECT_EQ(currentPage("widgetStackTransport"), widget("widgetContentTransportWsClient"));
    EXPECT_EQ(currentPage("widgetStackWsClient"), widget("widgetWsClientNorm"));
    EXPECT_EQ(currentPage("widgetStackWsServer"), widget("widgetWsServerNone"));
    EXPECT_TRUE(saveScreenshot(*window, "main_transport_cloud_card"));

    // A state that is no state of this transport: gray entry, empty detail page.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsTransport, DriverReaderState::wsServerError, ""}});
    EXPECT_EQ(entryIcon(list, 0), image(":/images/state_gray.png"));
    EXPECT_EQ(currentPage("widgetStackWsClient"), widget("widgetWsClientNone"));

    // With only the reader state left, the list is empty and the transport stack falls back to its
    // None page.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""}});
    EXPECT_TRUE(entries(list).isEmpty());
    EXPECT_EQ(currentPage("widgetStackTransport"), widget("widgetContentTransportNone"));
}

TEST_F(MainWindowTransports, DiscoveryWarningFollowsAWorkingLocalServerOnly)
{
    auto* warning = widget("widgetDiscoveryService");
    EXPECT_TRUE(warning->isHidden());
    // A local server with a card plus a failing discovery service: the warning appears with the
    // driver's text and an icon.
    const Types discoveryDown = {
        {DriverReaderStateType::reader, DriverReaderState::working, ""},
        {DriverReaderStateType::wsServer, DriverReaderState::cardExists, ""},
        {DriverReaderStateType::discoveryServer, DriverReaderState::discoveryError, "Порт 5353 занят"}};
    emitState(CommandHandler::StateDriverStateKnown, discoveryDown);
    EXPECT_FALSE(warning->isHidden());
    EXPECT_EQ(widget<QLabel>("labelDiscoveryServiceMessage")->text(), "Порт 5353 занят");
    EXPECT_FALSE(widget<QLabel>("iconDiscoveryServiceCard")->pixmap(Qt::ReturnByValue).isNull());
    // The same discovery error with a working local server, kept for the screenshot.
    emitState(
        CommandHandler::StateDriverStateKnown,
        {{DriverReaderStateType::reader, DriverReaderState::working, ""},
         {DriverReaderStateType::wsServer, DriverReaderState::working, ""},
         {DriverReaderStateType::discoveryServer, DriverReaderState::discoveryError, "Порт 5353 занят"}});
    EXPECT_TRUE(saveScreenshot(*window, "main_discovery_warning"));

    // A local server in error leaves the warning as it was.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsServer, DriverReaderState::wsServerError, ""},
               {DriverReaderStateType::discoveryServer, DriverReaderState::working, ""}});
    EXPECT_FALSE(warning->isHidden());

    // With no discovery state and a working local server, the warning is hidden again.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsServer, DriverReaderState::working, ""}});
    EXPECT_TRUE(warning->isHidden());
}

TEST_F(MainWindowTransports, LeavingAWorkingReaderKeepsTheList)
{
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsTransport, DriverReaderState::working, ""}});
    // Going unavailable after a known state keeps the entries built from that last state.
    emitState(CommandHandler::StateDriverUnavailable);
    EXPECT_EQ(entries(widget<QListView>("listViewTransports")), QStringList({"Облачный сервер"}));
}
