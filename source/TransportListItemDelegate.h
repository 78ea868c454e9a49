// TransportListItemDelegate: draws the transport list's rows 12 pixels taller than the style's default.
#pragma once

#include <QStyledItemDelegate>

class TransportListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
