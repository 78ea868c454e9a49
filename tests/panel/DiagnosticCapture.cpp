/*
 * Routes all Qt messages into one mutex-guarded list while an instance lives. The constructor
 * empties the list and installs the handler, and the destructor puts back the handler that was
 * there before.
 */
#include "DiagnosticCapture.h"

#include <QMutex>

namespace {
QMutex capturedMutex;
QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&capturedMutex);
    captured.append(message);
}
} // namespace

DiagnosticCapture::DiagnosticCapture()
{
    {
        QMutexLocker lock(&capturedMutex);
        captured.clear();
    }
    // The returned handler is kept only so that the destructor can restore it.
    previous = qInstallMessageHandler(capture);
}

DiagnosticCapture::~DiagnosticCapture()
{
    qInstallMessageHandler(previous);
}

QStringList DiagnosticCapture::lines() const
{
    QMutexLocker lock(&capturedMutex);
    return captured;
}
