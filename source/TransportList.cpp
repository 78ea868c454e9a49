/*
 * Keeps one list row per transport type, with the type stored in TypeRole and the rows sorted
 * ascending by type. Adding or removing a row makes sure a row stays current while any exist.
 * Every change of the current row goes through onListSelectionChanged, which shows the page for
 * that row's type.
 */
#include "TransportList.h"

#include "TransportListItemDelegate.h"
#include "ui_MainWindow.h"

#include <QStandardItemModel>

TransportList::TransportList(Ui::MainWindow* ui) : ui(ui) {}

void TransportList::initUi()
{
    model = new QStandardItemModel(this);
    ui->listViewTransports->setModel(model);
    // The view does not own its delegate; the view's parent chain outlives this list.
    ui->listViewTransports->setItemDelegate(new TransportListItemDelegate(ui->listViewTransports));
    // The selection model exists only after setModel, so this connection must follow it.
    connect(ui->listViewTransports->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TransportList::onListSelectionChanged);
}

int TransportList::typeOfRow(int row) const
{
    // Expects a row inside the model; callers check the range or take it from a valid index.
    return model->item(row)->data(TypeRole).toInt();
}

bool TransportList::hasCurrentItem() const
{
    // With no current item the view's index is invalid and its row is -1.
    return ui->listViewTransports->currentIndex().row() >= 0;
}

int TransportList::getItemIndex(DriverReaderStateType::Type type) const
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (typeOfRow(row) == type)
            return row;
    return -1;
}

QStandardItem* TransportList::getItem(DriverReaderStateType::Type type) const
{
    const int row = getItemIndex(type);
    return row < 0 ? nullptr : model->item(row);
}

QStandardItem* TransportList::getOrAddItem(DriverReaderStateType::Type type, const QString& caption)
{
    if (QStandardItem* existing = getItem(type))
        return existing;

    auto* item = new QStandardItem(caption);
    item->setData(static_cast<int>(type), TypeRole);
    int row = 0;
    // Skips past every row whose type is lower or equal: with types 1 and 3 listed, a new 2 goes
    // to row 1.
    while (row < model->rowCount() && typeOfRow(row) <= type)
        ++row;
    model->insertRow(row, item);

    // The first row added becomes current, and through currentChanged its page is shown.
    if (!hasCurrentItem())
        ui->listViewTransports->setCurrentIndex(item->index());
    return item;
}

void TransportList::removeItem(DriverReaderStateType::Type type)
{
    const int row = getItemIndex(type);
    if (row < 0)
        return;
    model->removeRow(row);
    // If the removal left no current row, the first remaining one takes over.
    if (model->rowCount() > 0 && !hasCurrentItem())
        ui->listViewTransports->setCurrentIndex(model->index(0, 0));
}

void TransportList::selectItem(DriverReaderStateType::Type type)
{
    if (QStandardItem* item = getItem(type))
        ui->listViewTransports->setCurrentIndex(item->index());
}

void TransportList::onListSelectionChanged(QModelIndex index, QModelIndex)
{
    // An invalid index, as when the list empties, shows the empty page.
    selectStackContent(index.row() >= 0 ? typeOfRow(index.row()) : -1);
}

void TransportList::selectStackContent(int type)
{
    switch (type) {
    case DriverReaderStateType::wsTransport:
        ui->widgetStackTransport->setCurrentWidget(ui->widgetContentTransportWsClient);
        break;
    case DriverReaderStateType::wsServer:
        ui->widgetStackTransport->setCurrentWidget(ui->widgetContentTransportWsServer);
        break;
    // Every other type, and -1, shows the page with no transport.
    default:
        ui->widgetStackTransport->setCurrentWidget(ui->widgetContentTransportNone);
        break;
    }
}
