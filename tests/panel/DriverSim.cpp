/*
 * Drives a driver-sim child process. start() launches it and reads its standard error until it
 * prints its port. control() writes lines to its standard input. Its standard output is read as
 * one JSON command per line, buffered so that a line split across reads is parsed whole. The
 * destructor kills a process that is still running.
 */
#include "DriverSim.h"

#include "ProcessEnd.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

DriverSim::DriverSim(const QStringList& extraArguments) : m_arguments(extraArguments) {}

DriverSim::~DriverSim()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DriverSim::start()
{
    // Port 0 leaves the choice of a free port to driver-sim, which reports it on standard error.
    m_process.start(QStringLiteral(DRIVER_SIM), QStringList{"--port", "0"} + m_arguments);
    // How long a start takes depends on the machine's load: it is waited for until the port is announced or
    // the program ends, and ctest's per-test timeout bounds a start that hangs.
    if (!m_process.waitForStarted(-1)) {
        m_error = "driver-sim did not start: " + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("driver-sim: listening on port (\\d+)"));
    // waitForReadyRead may return with no data; the loop keeps polling until a match appears or
    // the process ends.
    while (m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(50);
        m_errorOutput += m_process.readAllStandardError();
        // The whole accumulated standard error is matched each time, so an announcement split
        // across two reads is still found; "...listening on port 40123" gives 40123.
        const auto match = listening.match(QString::fromUtf8(m_errorOutput));
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(1).toUInt());
            return true;
        }
    }
    // Everything driver-sim wrote to standard error so far goes into the message.
    m_error = howItEnded(m_process) + " before it announced its port: " + QString::fromUtf8(m_errorOutput);
    return false;
}

void DriverSim::control(const QString& line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(5000);
}

const QList<QJsonObject>& DriverSim::commands()
{
    readCommands();
    return m_commands;
}

bool DriverSim::waitForCommands(int count, int timeoutMs)
{
    // qWaitFor runs the event loop; the predicate also stops waiting when the process ends, so a
    // crash does not cost the full time-out.
    if (!QTest::qWaitFor(
            [&] { return m_process.state() == QProcess::NotRunning || commands().size() >= count; },
            timeoutMs))
        return false;
    // Once it has ended, all it wrote is at hand.
    if (commands().size() >= count)
        return true;
    // A non-fatal failure carrying how the process ended and its remaining standard error; the
    // caller still gets false.
    ADD_FAILURE() << howItEnded(m_process).toStdString() << " while the test waited for command " << count
                  << "; its standard error: "
                  << QString::fromUtf8(m_errorOutput + m_process.readAllStandardError()).toStdString();
    return false;
}

void DriverSim::readCommands()
{
    m_pendingOutput += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_pendingOutput.indexOf('\n')) >= 0) {
        // An unparsable line yields an empty object rather than being skipped, so indexes in
        // m_commands stay one per line; a trailing partial line stays in m_pendingOutput.
        m_commands.append(QJsonDocument::fromJson(m_pendingOutput.left(newline)).object());
        m_pendingOutput.remove(0, newline + 1);
    }
}
