// Control lines of the simulated driver, read from a script file and from standard input.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class DriverModel;
class DriverSimulator;
class QSocketNotifier;

class ControlConsole : public QObject
{
    Q_OBJECT
public:
    ControlConsole(DriverModel& model, DriverSimulator& simulator, QObject* parent = nullptr);

    // Applies one control line; false with `error` set when the line is not understood.
    bool apply(const QString& line, QString& error);
    bool applyFile(const QString& path, QString& error);
    void watchStandardInput();

    static const char* help();

private slots:
    void onStandardInput();

private:
    bool applyReply(const QStringList& words, QString& error);
    bool applyState(const QStringList& words, QString& error);
    bool applyConfig(const QString& argument, QString& error);
    bool applyEvent(const QStringList& words, QString& error);
    bool applySend(const QString& argument, QString& error);
    bool applyRaw(const QStringList& words, QString& error);
    bool applyRepeatedName(const QStringList& words, QString& error);

    DriverModel& model;
    DriverSimulator& simulator;
    QSocketNotifier* stdinNotifier = nullptr;
    QByteArray stdinBuffer;
};
