// A task the user starts or answers in the control panel; runs under OperationManager and deletes itself.
#pragma once

#include "PopupWidgetManager.h"

#include <QObject>

class Operation : public QObject
{
public:
    enum StartType
    {
        StartQueued = 0,  // start at once when nothing runs, else wait in the queue
        StartReplace = 1, // end the running operation and start this one at once
    };

    explicit Operation(QObject* parent = nullptr);

    // Called once, by the manager, on the main thread. May end the operation at once with deleteLater().
    virtual void start() = 0;

protected:
    // The one "Отмена" button of a status popup, calling the given slot of this operation.
    PopupWidgetManager::Opts cancelButton(const char* slot);
    // The "OK" button that closes the popup and then ends this operation.
    PopupWidgetManager::Opts okCloseButton(PopupWidgetManager& popup);
};
