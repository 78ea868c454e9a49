#include "drvcmd.h"

#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <rapidjson/reader.h>
#include <string_view>
#include <vector>

namespace drvcmd {

namespace {
constexpr quint32 NoCommand = 0xFFFFFFFF;
constexpr quint32 JsonCommand = 0;

// Stops the parse at an object that names a member twice. Each object's names are checked when it closes,
// after the names of the objects nested in it were dropped.
class UniqueNameChecker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, UniqueNameChecker>
{
public:
    bool StartObject()
    {
        objectStarts.push_back(names.size());
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        names.emplace_back(name, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        const auto first = names.begin() + static_cast<std::ptrdiff_t>(objectStarts.back());
        objectStarts.pop_back();
        std::sort(first, names.end());
        const bool unique = std::adjacent_find(first, names.end()) == names.end();
        names.erase(first, names.end());
        return unique;
    }

private:
    std::vector<std::string_view> names;
    std::vector<size_t> objectStarts;
};

// Qt's JSON parser loses memory for every repeated member name whose value is an object or array, also
// in text that it rejects later, so a peer could grow the control panel without end. Bodies that are not
// strict JSON with unique member names are therefore dropped before Qt parses them.
bool isStrictJsonWithUniqueNames(const QByteArray& body)
{
    // Parsed in place in a terminated copy, so that the names point into it and no name is copied.
    std::vector<char> text(body.constData(), body.constData() + body.size());
    text.push_back('\0');
    UniqueNameChecker checker;
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(text.data());
    return !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(stream, checker)
                .IsError();
}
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

ReadResult FrameReader::next(QJsonObject& object)
{
    if (pendingBodySize == 0) {
        Head head;
        if (buffer.size() - offset < static_cast<int>(sizeof head))
            return keepRest(ReadResult::NeedMore);
        std::memcpy(&head, buffer.constData() + offset, sizeof head);
        offset += static_cast<int>(sizeof head);
        if (head.length < 1 || head.length > MaxBodySize || head.command != JsonCommand)
            return keepRest(ReadResult::DroppedHeader);
        pendingBodySize = static_cast<int>(head.length);
    }
    if (buffer.size() - offset < pendingBodySize)
        return keepRest(ReadResult::NeedMore);
    // Parsed where it lies in the buffer, without a copy.
    const QByteArray body = QByteArray::fromRawData(buffer.constData() + offset, pendingBodySize);
    offset += pendingBodySize;
    pendingBodySize = 0;
    if (!isStrictJsonWithUniqueNames(body))
        return ReadResult::DroppedBody;
    object = QJsonDocument::fromJson(body).object();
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
}

} // namespace drvcmd
