// How a program that a test started has ended, for the failure of a wait that the end cut short.
#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QString>

// The program's name and its end: "driver-sim exited with code 3", "TavrinManager was killed by signal 9" or
// "cloud-sim did not start: <reason>".
inline QString howItEnded(const QProcess& process)
{
    const QString name = QFileInfo(process.program()).fileName();
    if (process.error() == QProcess::FailedToStart)
        return name + " did not start: " + process.errorString();
    // On Unix, Qt keeps the signal that ended a crashed process as its exit code.
    if (process.exitStatus() == QProcess::CrashExit)
        return name + " was killed by signal " + QString::number(process.exitCode());
    return name + " exited with code " + QString::number(process.exitCode());
}
