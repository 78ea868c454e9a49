/*
 * Checks OperationManager's order rules with FakeOperation, which writes its start and its
 * destruction into a shared log. A parameterised script adds operations in queued or replace mode,
 * ends the current one with deleteLater(), and delivers deferred deletes at chosen points. It then
 * compares the log and the current operation. The cases show that ending is deferred: the next
 * queued operation starts only once the ended one's deferred delete has been processed.
 */
#include "OperationManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Records its start and destruction; optionally ends itself inside start(), as an operation may.
class FakeOperation : public Operation
{
public:
    // The log is held by reference, so each test keeps it alive until every operation is
    // destroyed.
    FakeOperation(QString name, QStringList& log, bool endInStart = false)
        : name(std::move(name)), log(log), endInStart(endInStart)
    {}
    ~FakeOperation() override { log << "~" + name; }
    void start() override
    {
        log << name;
        if (endInStart)
            deleteLater();
    }

    const QString name;

private:
    QStringList& log;
    const bool endInStart;
};

void processDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString currentName(const OperationManager& manager)
{
    // Gives "-" when nothing is current; dynamic_cast also yields null for any operation that is
    // not a FakeOperation.
    auto* op = dynamic_cast<FakeOperation*>(manager.curOp());
    return op ? op->name : QString("-");
}

// A script: "A" queues A, "A!" replaces with A, "A*" queues A that ends inside start(),
// "end" ends the current operation, "run" lets the event loop delete what was ended.
struct ScriptCase
{
    const char* name;
    QStringList script;
    QStringList expectedLog;
    QString expectedCurrent;
};

// Lets gtest print the case's name in failure output instead of a byte dump.
void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class OperationManagerScript : public testing::TestWithParam<ScriptCase>
{};

TEST_P(OperationManagerScript, StartsAndEndsInOrder)
{
    const ScriptCase& c = GetParam();
    QStringList log;
    auto manager = std::make_unique<OperationManager>();
    for (const QString& step : c.script) {
        if (step == "end") {
            // Assumes a current operation exists; no script uses "end" when none runs.
            manager->curOp()->deleteLater();
        } else if (step == "run") {
            processDeletes();
        } else {
            const bool replace = step.endsWith('!');
            const bool endInStart = step.endsWith('*');
            // Only the first character names the operation, so "A!" and "A*" both log as "A".
            auto* op = new FakeOperation(step.left(1), log, endInStart);
            manager->add(op, replace ? Operation::StartReplace : Operation::StartQueued);
        }
    }
    EXPECT_EQ(log.join(' ').toStdString(), c.expectedLog.join(' ').toStdString());
    EXPECT_EQ(currentName(*manager).toStdString(), c.expectedCurrent.toStdString());
    // The operations write to the log until they are gone.
    manager.reset();
    // Manager and operations are gone before log leaves scope, since the destructors write to it.
    processDeletes();
}

// In ReplacedDestructionStartsNothing, A starts, Q waits, and B! starts B at once while A is only
// deleted later. Running deletes then destroys A without starting Q, because B is current, giving
// "A B ~A".
INSTANTIATE_TEST_SUITE_P(
    Rules, OperationManagerScript,
    testing::Values(ScriptCase{"NothingAdded", {}, {}, "-"},
                    ScriptCase{"QueuedStartsAtOnceWhenIdle", {"A"}, {"A"}, "A"},
                    ScriptCase{"ReplaceWhenIdleStartsAtOnce", {"A!"}, {"A"}, "A"},
                    ScriptCase{"QueuedWaitsForTheRunningOne", {"A", "B", "C"}, {"A"}, "A"},
                    ScriptCase{"QueuedStartInOrderOfAdding",
                               {"A", "B", "C", "end", "run", "end", "run"},
                               {"A", "~A", "B", "~B", "C"},
                               "C"},
                    ScriptCase{"LastEndedLeavesNothingCurrent", {"A", "end", "run"}, {"A", "~A"}, "-"},
                    ScriptCase{"ReplaceEndsTheRunningOneAndStartsAtOnce", {"A", "B!"}, {"A", "B"}, "B"},
                    ScriptCase{
                        "ReplacedDestructionStartsNothing", {"A", "Q", "B!", "run"}, {"A", "B", "~A"}, "B"},
                    ScriptCase{"QueuedWaitForTheReplacingOne",
                               {"A", "Q", "B!", "run", "end", "run"},
                               {"A", "B", "~A", "~B", "Q"},
                               "Q"},
                    ScriptCase{"EndInsideStartThenNextQueued", {"A*", "B", "run"}, {"A", "~A", "B"}, "B"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST(OperationManager, DestructionDeletesRunningAndQueuedWithoutStartingAny)
{
    QStringList log;
    {
        OperationManager manager;
        manager.add(new FakeOperation("A", log), Operation::StartQueued);
        manager.add(new FakeOperation("B", log), Operation::StartQueued);
        manager.add(new FakeOperation("C", log), Operation::StartQueued);
    }
    // Only A was started; the queued B and C never are, not even on destruction.
    EXPECT_EQ(log.join(' ').toStdString(), "A")
        << "deleteLater only: nothing is destroyed before the event loop runs";
    processDeletes();
    // Running deferred deletes destroys the running one first, then the queued ones in the order
    // they were added.
    EXPECT_EQ(log.join(' ').toStdString(), "A ~A ~B ~C");
}

} // namespace
