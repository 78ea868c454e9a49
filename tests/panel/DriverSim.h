// Runs tools/driver-sim for a test on a free port, sends it control lines and collects its commands.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class DriverSim
{
public:
    // extraArguments: driver-sim's own options (config, states, replies); see driver-sim --help.
    explicit DriverSim(const QStringList& extraArguments = {});
    ~DriverSim();
    DriverSim(const DriverSim&) = delete;
    DriverSim& operator=(const DriverSim&) = delete;

    // True once driver-sim listens; otherwise error() says why.
    bool start();
    const QString& error() const { return m_error; }
    quint16 port() const { return m_port; }

    // One control line ("state wsTransport wsClientError 7 no route", "event register Pixel", ...).
    void control(const QString& line);

    // The commands received so far, oldest first.
    const QList<QJsonObject>& commands();
    // Waits (running the event loop) until at least count commands are logged; false when the time-out passes
    // or driver-sim ends first, which fails the test with how it ended.
    bool waitForCommands(int count, int timeoutMs = 10000);

private:
    void readCommands();

    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_pendingOutput;
    QByteArray m_errorOutput;
    quint16 m_port = 0;
    QString m_error;
    QList<QJsonObject> m_commands;
};
