// Fuzz target of the driver link: a byte stream from the control service, cut into segments, read as frames
// and handed to the command handler as the client would.
#include "CommandHandler.h"
#include "drvcmd.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

namespace {

void ignoreMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// The first input byte sets the segment size, so that headers and bodies arrive split in many ways.
void feed(const uint8_t* data, size_t size, CommandClient& client)
{
    const size_t segment = size > 0 ? data[0] % 64 + 1 : 1;
    if (size > 0) {
        ++data;
        --size;
    }
    drvcmd::FrameReader reader;
    QJsonObject object;
    for (size_t offset = 0; offset < size; offset += segment) {
        reader.append(QByteArray(reinterpret_cast<const char*>(data + offset),
                                 static_cast<int>(std::min(segment, size - offset))));
        for (;;) {
            const auto result = reader.next(object);
            if (result == drvcmd::ReadResult::NeedMore)
                break;
            if (result == drvcmd::ReadResult::Frame) {
                emit client.data(object);
            } else if (result == drvcmd::ReadResult::StreamLost) {
                // The client gives the connection up and reads the next one from its start.
                emit client.state(CommandClient::StateError);
                reader.clear();
                emit client.state(CommandClient::StateConnected);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(ignoreMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CommandClient client(1);
    CommandHandler handler(client);
    // Pushed states count only on a connected link; a request waits for its reply.
    emit client.state(CommandClient::StateConnected);
    feed(data, size, client);
    return 0;
}
