// Runs the control panel's operations one at a time: a new one waits behind the running one or replaces it.
#pragma once

#include "Operation.h"

#include <QObject>
#include <deque>

class OperationManager : public QObject
{
    Q_OBJECT

public:
    OperationManager();
    ~OperationManager() override;

    // Takes an operation created with new; it is deleted (deleteLater) by itself or by this manager.
    void add(Operation* op, Operation::StartType type);
    // The running operation, or null.
    Operation* curOp() const;

private slots:
    void onOpDestroyed(QObject* obj = nullptr);

private:
    void startOp(Operation* op);

    std::deque<Operation*> queue;
    Operation* current = nullptr;
};
