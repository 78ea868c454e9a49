// TransportList: the main window's list of active transports in type order, and the page it selects.
#pragma once

#include "DriverReaderState.h"

#include <QModelIndex>
#include <QObject>

class QStandardItem;
class QStandardItemModel;

namespace Ui {
class MainWindow;
}

class TransportList : public QObject
{
    Q_OBJECT

public:
    explicit TransportList(Ui::MainWindow* ui);

    void initUi();

    int getItemIndex(DriverReaderStateType::Type type) const;
    QStandardItem* getItem(DriverReaderStateType::Type type) const;
    // The caption is used only when the entry is new.
    QStandardItem* getOrAddItem(DriverReaderStateType::Type type, const QString& caption);
    void removeItem(DriverReaderStateType::Type type);
    void selectItem(DriverReaderStateType::Type type);

private slots:
    void onListSelectionChanged(QModelIndex index, QModelIndex previous);

private:
    static constexpr int TypeRole = Qt::UserRole + 1;

    // -1 selects the empty page.
    void selectStackContent(int type);
    int typeOfRow(int row) const;
    bool hasCurrentItem() const;

    Ui::MainWindow* ui;
    QStandardItemModel* model = nullptr;
};
