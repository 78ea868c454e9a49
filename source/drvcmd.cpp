/*
 * Builds outgoing driver frames as one block holding a 16-byte header and then the body, and cuts
 * incoming bytes into frames whose bodies are parsed as strict JSON. FrameReader::next keeps its
 * place between calls in offset and pendingBodySize, so a header read in one call is joined to a
 * body that arrives later. The bytes before offset are removed from the buffer only when a call
 * returns NeedMore.
 */
#include "drvcmd.h"

#include "UntrustedJson.h"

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
    // A negative length gives an empty body, and the header then goes out with length 0.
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

ReadResult FrameReader::next(QJsonObject& object)
{
    if (pendingBodySize == 0) {
        Head head;
        if (buffer.size() - offset < static_cast<int>(sizeof head))
            return keepRest(ReadResult::NeedMore);
        std::memcpy(&head, buffer.constData() + offset, sizeof head);
        offset += static_cast<int>(sizeof head);
        // A rejected header drops only its own 16 bytes, so the next call reads the following 16
        // bytes as a header.
        if (head.length < 1 || head.length > MaxBodySize || head.command != JsonCommand) {
            droppedSinceHeader += static_cast<int>(sizeof head);
            // For example, 65538 rejected headers in a row drop 1048608 bytes. That is more than
            // MaxFrameSize, 16 + 0x100000 = 1048592, so the stream is given up; 65537 headers drop
            // exactly 1048592 bytes and are still allowed.
            return droppedSinceHeader > MaxFrameSize ? ReadResult::StreamLost : ReadResult::DroppedHeader;
        }
        droppedSinceHeader = 0;
        pendingBodySize = static_cast<int>(head.length);
    }
    if (buffer.size() - offset < pendingBodySize)
        return keepRest(ReadResult::NeedMore);
    // Parsed where it lies in the buffer, without a copy.
    const QByteArray body = QByteArray::fromRawData(buffer.constData() + offset, pendingBodySize);
    offset += pendingBodySize;
    pendingBodySize = 0;
    // An empty object and a body that is not an object both read as empty here, so both are
    // reported as DroppedBody.
    object = parseUntrustedJson(body, JsonGrammar::Strict).object();
    return object.isEmpty() ? ReadResult::DroppedBody : ReadResult::Frame;
}

// Drops the bytes already taken, once per pass rather than once per frame.
ReadResult FrameReader::keepRest(ReadResult result)
{
    buffer.remove(0, offset);
    offset = 0;
    return result;
}

void FrameReader::clear()
{
    buffer.clear();
    offset = 0;
    pendingBodySize = 0;
    droppedSinceHeader = 0;
}

} // namespace drvcmd
