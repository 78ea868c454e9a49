/*
 * Keeps the style's width and adds the extra height to the style's own height.
 */
#include "TransportListItemDelegate.h"

QSize TransportListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 12);
}
