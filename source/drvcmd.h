// Frames of the driver link: the 16-byte header, one outgoing frame, and the reader of incoming frames.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <memory>

namespace drvcmd {

// Largest body that a received header may announce.
constexpr quint32 MaxBodySize = 0x100000;

struct Head
{
    quint32 length;
    quint32 command;
    quint32 reserved1;
    quint32 reserved2;

    // The target into which a received header is read.
    Head();
    explicit Head(unsigned int command);
};
static_assert(sizeof(Head) == 16, "the frame header is 16 bytes on the wire");

// Largest frame on the wire, header and body.
constexpr int MaxFrameSize = static_cast<int>(sizeof(Head) + MaxBodySize);

// One outgoing frame, header and body in one contiguous block.
class SendBuf
{
public:
    SendBuf(unsigned int command, const char* body, int length);
    ~SendBuf();
    SendBuf(const SendBuf&) = delete;
    SendBuf& operator=(const SendBuf&) = delete;

    void init(unsigned int command, const char* body, int length);
    const char* buf() const { return data.get(); }
    int bufSize() const { return bodySize + static_cast<int>(sizeof(Head)); }
    void clear();

private:
    std::unique_ptr<char[]> data;
    int bodySize = 0;
};

enum class ReadResult
{
    NeedMore,      // the buffered bytes do not hold a whole frame
    Frame,         // a JSON object was read
    DroppedHeader, // a header with a bad length or command was consumed
    DroppedBody,   // a whole frame was consumed, its body is not a non-empty JSON object
    // More bytes than the largest frame holds were dropped as headers since the last valid one: the frame
    // boundaries are lost, as after the body of a frame whose header was dropped, and the connection has to
    // be given up.
    StreamLost
};

// Cuts a received byte stream into frames and parses their bodies. It holds what it was given until whole
// frames are taken, so the caller appends a bounded amount at a time and takes frames until `NeedMore`.
class FrameReader
{
public:
    void append(const QByteArray& bytes) { buffer.append(bytes); }
    // Takes at most one frame from the buffered bytes.
    ReadResult next(QJsonObject& object);
    void clear();

private:
    ReadResult keepRest(ReadResult result);

    QByteArray buffer;
    int offset = 0; // start of the bytes not yet taken
    // Body length announced by the last accepted header; 0 while a header is awaited.
    int pendingBodySize = 0;
    int droppedSinceHeader = 0; // bytes dropped as headers since the last accepted header
};

} // namespace drvcmd
