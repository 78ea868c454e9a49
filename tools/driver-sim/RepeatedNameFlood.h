// A flood of frames whose object names a member twice, the earlier one holding a number and the later one a
// large array: in an object of 17 members Qt 5.15's parser keeps the number and loses the array's memory.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class DriverSimulator;

class RepeatedNameFlood : public QObject
{
    Q_OBJECT
public:
    // Starts sending `frames` frames with bodies of about `bodyBytes` bytes to every client, `perSecond` a
    // second; once all are sent, writes a line on standard error and deletes itself.
    RepeatedNameFlood(DriverSimulator& simulator, int frames, int bodyBytes, int perSecond,
                      QObject* parent = nullptr);

    // "a" to "o" holding 1, then "[" holding 1, then "[" holding an array of ones up to about `bytes`.
    static QByteArray body(int bytes);

private:
    void sendNext();

    DriverSimulator& simulator;
    const QByteArray frame;
    int framesLeft;
    QTimer timer;
};
