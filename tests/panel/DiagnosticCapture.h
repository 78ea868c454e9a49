// Collects the control panel's diagnostic lines (Qt debug output) while it lives, for tests that check them.
#pragma once

#include <QStringList>
#include <QtGlobal>

class DiagnosticCapture
{
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    QStringList lines() const;

private:
    QtMessageHandler previous;
};
