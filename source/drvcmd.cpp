#include "drvcmd.h"

#include <QIODevice>
#include <QJsonDocument>
#include <cstring>

namespace drvcmd {

namespace {
constexpr quint32 NoCommand = 0xFFFFFFFF;
constexpr quint32 JsonCommand = 0;
} // namespace

Head::Head() : length(0), command(NoCommand), reserved1(NoCommand), reserved2(NoCommand) {}

Head::Head(unsigned int command) : length(0), command(command), reserved1(NoCommand), reserved2(NoCommand) {}

SendBuf::SendBuf(unsigned int command, const char* body, int length)
{
    init(command, body, length);
}

SendBuf::~SendBuf()
{
    clear();
}

void SendBuf::init(unsigned int command, const char* body, int length)
{
    clear();
    const int size = length > 0 ? length : 0;
    data = std::make_unique<char[]>(static_cast<size_t>(size) + sizeof(Head));
    Head head(command);
    head.length = static_cast<quint32>(size);
    std::memcpy(data.get(), &head, sizeof head);
    if (body && size >= 1) {
        std::memcpy(data.get() + sizeof head, body, static_cast<size_t>(size));
        bodySize = size;
    }
}

void SendBuf::clear()
{
    data.reset();
    bodySize = 0;
}

ReadResult readFrame(QIODevice& device, int& pendingBodySize, QJsonObject& object)
{
    if (pendingBodySize == 0) {
        Head head;
        if (device.bytesAvailable() < static_cast<qint64>(sizeof head))
            return ReadResult::NeedMore;
        if (device.read(reinterpret_cast<char*>(&head), sizeof head) != static_cast<qint64>(sizeof head))
            return ReadResult::NeedMore;
        if (head.length < 1 || head.length > MaxBodySize || head.command != JsonCommand)
            return ReadResult::DroppedHeader;
        pendingBodySize = static_cast<int>(head.length);
    }
    if (device.bytesAvailable() < pendingBodySize)
        return ReadResult::NeedMore;
    const QByteArray body = device.read(pendingBodySize);
    pendingBodySize = 0;
    if (body.isEmpty())
        return ReadResult::NeedMore;
    object = QJsonDocument::fromJson(body).object();
    return object.isEmpty() ? ReadResult::DroppedBody : ReadResult::Frame;
}

} // namespace drvcmd
