/*
 * Builds the standard popup buttons that operations pass to PopupWidgetManager.
 */
#include "Operation.h"

Operation::Operation(QObject* parent) : QObject(parent) {}

PopupWidgetManager::Opts Operation::cancelButton(const char* slot)
{
    return PopupWidgetManager::Opts().addButton(PopupWidgetManager::ButtonCancel,
                                                PopupWidgetManager::TextCancel, this, slot);
}

PopupWidgetManager::Opts Operation::okCloseButton(PopupWidgetManager& popup)
{
    // Both slots run on the one click, in this order: the popup returns to its earlier page, then
    // the operation is deleted, which OperationManager takes as its end.
    return PopupWidgetManager::Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                                                {PopupWidgetManager::ButtonConn(&popup, SLOT(hidePopup())),
                                                 PopupWidgetManager::ButtonConn(this, SLOT(deleteLater()))});
}
