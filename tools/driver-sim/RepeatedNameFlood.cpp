/*
 * Sends one prebuilt frame over and over to all clients on a precise timer until the requested
 * count is used up, then deletes itself. The frame is built once in the constructor from body(),
 * so every send writes identical bytes through writeToAll.
 */
#include "RepeatedNameFlood.h"

#include "DriverSimulator.h"
#include "drvcmd.h"

#include <algorithm>
#include <cstdio>

namespace {

QByteArray framed(const QByteArray& body)
{
    const drvcmd::SendBuf frame(0, body.constData(), body.size());
    return QByteArray(frame.buf(), frame.bufSize());
}

} // namespace

RepeatedNameFlood::RepeatedNameFlood(DriverSimulator& simulator, int frames, int bodyBytes, int perSecond,
                                     QObject* parent)
    : QObject(parent), simulator(simulator), frame(framed(body(bodyBytes))), framesLeft(frames)
{
    connect(&timer, &QTimer::timeout, this, &RepeatedNameFlood::sendNext);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(1000 / perSecond);
    // The first frame goes out at once rather than after one interval, so with frames of 1 the
    // timer is stopped before it ever fires.
    sendNext();
}

QByteArray RepeatedNameFlood::body(int bytes)
{
    QByteArray text = "{";
    for (char name = 'a'; name <= 'o'; ++name)
        text += QByteArray("\"") + name + "\": 1, ";
    text += "\"[\": 1, \"[\": [1";
    // Fills up to the requested size: the prefix and the closing "]}" are subtracted and each ",1"
    // adds two bytes; the prefix is 136 bytes, so 1000 gives (1000-136-2)/2 = 431 ones and exactly
    // 1000 bytes, while a request below the prefix adds none.
    const int ones = std::max(0, (bytes - static_cast<int>(text.size()) - 2) / 2);
    text += QByteArray(",1").repeated(ones);
    return text + "]}";
}

void RepeatedNameFlood::sendNext()
{
    simulator.writeToAll(frame);
    // The pre-decrement counts the send just made; with frames of 0 or less the first call also
    // ends the flood.
    if (--framesLeft > 0)
        return;
    timer.stop();
    std::fprintf(stderr, "driver-sim: repeated-name flood sent\n");
    deleteLater();
}
