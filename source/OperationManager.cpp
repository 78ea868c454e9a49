/*
 * Keeps one current operation and a first-in, first-out queue. The destroyed signal of each
 * started operation moves on to the next one, while StartReplace deletes the current operation and
 * leaves the queue waiting.
 */
#include "OperationManager.h"

OperationManager::OperationManager() = default;

OperationManager::~OperationManager()
{
    // Operations still held are only scheduled for deletion, because their destroyed signals no
    // longer reach a manager that is gone.
    if (current)
        current->deleteLater();
    for (Operation* op : queue)
        op->deleteLater();
}

void OperationManager::add(Operation* op, Operation::StartType type)
{
    if (type == Operation::StartReplace) {
        // Move on first, so that the old operation's destruction is not taken for the current one's.
        if (Operation* old = current) {
            current = nullptr;
            old->deleteLater();
        }
        startOp(op);
        return;
    }
    if (!current)
        startOp(op);
    else
        queue.push_back(op);
}

Operation* OperationManager::curOp() const
{
    return current;
}

void OperationManager::startOp(Operation* op)
{
    current = op;
    connect(op, &QObject::destroyed, this, &OperationManager::onOpDestroyed);
    op->start();
}

void OperationManager::onOpDestroyed(QObject* obj)
{
    // A replaced operation is destroyed after current already points to its successor, so that
    // signal is ignored here.
    if (obj != current)
        return;
    current = nullptr;
    if (queue.empty())
        return;
    Operation* next = queue.front();
    queue.pop_front();
    startOp(next);
}
