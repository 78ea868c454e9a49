/*
 * Tests TransportList working on a form fixture's ui: its list view model and the stacked widget
 * of transport pages. Each entry is keyed by a DriverReaderStateType, and the current row decides
 * which page shows, with the None page when nothing is selected.
 */
#include "TransportList.h"
#include "FormFixture.h"

#include <QStandardItem>
#include <QStyledItemDelegate>

class TransportListTest : public FormFixture
{
protected:
    // initUi runs before every test. The list is built from ui, which the FormFixture base
    // constructs first.
    TransportListTest() { list.initUi(); }

    QWidget* page() const { return ui.widgetStackTransport->currentWidget(); }
    int currentRow() const { return ui.listViewTransports->currentIndex().row(); }

    TransportList list{&ui};
};

// wsTransport is inserted before wsServer whatever the order they are added in. Here it lands in
// row 0 and pushes wsServer to row 1. The current selection follows wsServer, the first entry
// added, and its page stays shown.
TEST_F(TransportListTest, EntriesStayInTypeOrderAndTheFirstBecomesCurrent)
{
    list.getOrAddItem(DriverReaderStateType::wsServer, "Локальный сервер");
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);
    list.getOrAddItem(DriverReaderStateType::wsTransport, "Облачный сервер");
    EXPECT_EQ(list.getItemIndex(DriverReaderStateType::wsTransport), 0);
    EXPECT_EQ(list.getItemIndex(DriverReaderStateType::wsServer), 1);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);
}

// A second add of the same type returns the existing item and ignores the new caption.
TEST_F(TransportListTest, AddingAListedTypeKeepsItsCaption)
{
    QStandardItem* first = list.getOrAddItem(DriverReaderStateType::wsTransport, "Облачный сервер");
    QStandardItem* again = list.getOrAddItem(DriverReaderStateType::wsTransport, "другое");
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->text(), "Облачный сервер");
    EXPECT_EQ(ui.listViewTransports->model()->rowCount(), 1);
}

TEST_F(TransportListTest, RemovingTheCurrentEntrySelectsTheOther)
{
    list.getOrAddItem(DriverReaderStateType::wsTransport, "Облачный сервер");
    list.getOrAddItem(DriverReaderStateType::wsServer, "Локальный сервер");
    // wsTransport's page is widgetContentTransportWsClient.
    EXPECT_EQ(page(), ui.widgetContentTransportWsClient);
    list.removeItem(DriverReaderStateType::wsTransport);
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(list.getItemIndex(DriverReaderStateType::wsServer), 0);
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);

    list.removeItem(DriverReaderStateType::wsServer);
    // With no entries left, the current index is invalid (row -1) and the None page is shown.
    EXPECT_LT(currentRow(), 0);
    EXPECT_EQ(page(), ui.widgetContentTransportNone);
}

TEST_F(TransportListTest, RemovingAnUnlistedTypeChangesNothing)
{
    list.getOrAddItem(DriverReaderStateType::wsServer, "Локальный сервер");
    list.removeItem(DriverReaderStateType::wsTransport);
    EXPECT_EQ(list.getItemIndex(DriverReaderStateType::wsTransport), -1);
    EXPECT_EQ(list.getItem(DriverReaderStateType::wsTransport), nullptr);
    EXPECT_EQ(ui.listViewTransports->model()->rowCount(), 1);
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);
}

// Selecting a type that has no entry, here reader, leaves the current page as it is.
TEST_F(TransportListTest, SelectItemShowsItsPage)
{
    list.getOrAddItem(DriverReaderStateType::wsTransport, "Облачный сервер");
    list.getOrAddItem(DriverReaderStateType::wsServer, "Локальный сервер");
    list.selectItem(DriverReaderStateType::wsServer);
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);
    list.selectItem(DriverReaderStateType::reader);
    EXPECT_EQ(page(), ui.widgetContentTransportWsServer);
}

TEST_F(TransportListTest, RowsAreTwelvePixelsTaller)
{
    QStandardItem* item = list.getOrAddItem(DriverReaderStateType::wsTransport, "Облачный сервер");
    item->setIcon(QIcon(":/images/transport_cloud.png"));
    QStyleOptionViewItem option;
    option.initFrom(ui.listViewTransports);
    option.decorationSize = ui.listViewTransports->iconSize();
    option.features |= QStyleOptionViewItem::WrapText;
    const QModelIndex index = item->index();
    QStyledItemDelegate plain;
    // The list's delegate is compared with a plain styled delegate given the same option,
    // including icon size and wrapping. The expected difference is exactly 12 pixels.
    EXPECT_EQ(ui.listViewTransports->itemDelegate()->sizeHint(option, index).height(),
              plain.sizeHint(option, index).height() + 12);
}
