// SlotRecorder: a receiver whose slots note their calls in order, for tests of string-based connections.
#pragma once

#include <QObject>
#include <QStringList>

class SlotRecorder : public QObject
{
    Q_OBJECT

public:
    QStringList calls;

public slots:
    void first() { calls << QStringLiteral("first"); }
    void second() { calls << QStringLiteral("second"); }
};
