// Frames per second of the driver link (socket, frame reader, JSON parse, update handling) against bare
// QJsonDocument::fromJson on the same bodies, measured in the same run; and the cost of the check of
// untrusted JSON on one object of many members against bare QJsonDocument::fromJson on it.
#include "CommandHandler.h"
#include "UntrustedJson.h"
#include "drvcmd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int framesPerRound = 20000;
constexpr int rounds = 5;

QJsonObject transportState(const char* state, const char* message, int code)
{
    return QJsonObject{{"state", state}, {"message", message}, {"apiErrorCode", code}};
}

// The driver's usual push: configuration with settings and the state of all four transport types. The
// reader alternates between two states, so the handler announces a change on every frame.
QByteArray updateBody(bool cardInserted)
{
    const QJsonObject transport{{"type", "ws"},
                                {"address", "wss://transport.orvanta.example/ws/"},
                                {"apiAddress", "https://cloud.orvanta.example/"},
                                {"login", "driver-4f1c2a"},
                                {"password", "c2VjcmV0LXBhc3N3b3Jk"}};
    const QJsonObject config{
        {"readers", QJsonArray{QJsonObject{{"name", "Orvanta Virtual Reader"}, {"transport", transport}}}},
        {"settings", QJsonObject{{"proxy", QJsonObject{{"type", "system"}}}}}};
    const QJsonObject types{
        {"reader", cardInserted ? transportState("cardExists", "", 0) : transportState("working", "", 0)},
        {"wsTransport", transportState("wsClientError", "connection refused", 111)},
        {"wsServer", transportState("none", "", 0)},
        {"discoveryServer", transportState("discoveryError", "port 5353 in use", 2)}};
    const QJsonObject update{{"cmd", "update"},
                             {"status", "ok"},
                             {"config", config},
                             {"state", QJsonObject{{"readers", QJsonArray{types}}}}};
    return QJsonDocument(update).toJson();
}

double bareParseRate(const std::vector<QByteArray>& bodies)
{
    QElapsedTimer timer;
    timer.start();
    int members = 0;
    for (int i = 0; i < framesPerRound; ++i)
        members += QJsonDocument::fromJson(bodies[i % bodies.size()]).object().size();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (members == 0)
        std::printf("(no members parsed)\n");
    return framesPerRound / seconds;
}

// One object of 40 000 members with distinct names and numbers, about 900 KB: the size of a frame.
QByteArray manyMembers()
{
    QByteArray text = "{";
    for (int i = 0; i < 40000; ++i)
        text +=
            (i > 0 ? ",\"m" : "\"m") + QByteArray::number(i * 7919 % 40000) + "\":" + QByteArray::number(i);
    return text + "}";
}

// Parses per second of `text` with `parse`, best of `rounds` rounds of `parses`.
template <typename Parse>
double parseRate(const QByteArray& text, Parse parse)
{
    constexpr int parses = 20;
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        int members = 0;
        for (int i = 0; i < parses; ++i)
            members += parse(text).object().size();
        best = std::max(best, parses / (timer.nsecsElapsed() / 1e9));
        if (members != parses * 40000)
            std::printf("(members lost: %d)\n", members);
    }
    return best;
}

// Serves `stream` once to the first client on a loopback port, from its own thread.
class StreamServer
{
public:
    explicit StreamServer(QByteArray stream) : stream(std::move(stream))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        writer = std::thread([this] { serve(); });
    }
    ~StreamServer()
    {
        writer.join();
        ::close(listener);
    }

    quint16 port = 0;

private:
    void serve()
    {
        const int peer = ::accept(listener, nullptr, nullptr);
        for (qsizetype sent = 0; peer >= 0 && sent < stream.size();) {
            const ssize_t count =
                ::send(peer, stream.constData() + sent, static_cast<size_t>(stream.size() - sent), 0);
            if (count <= 0)
                break;
            sent += count;
        }
        // Kept open until the client has read everything and goes away.
        char byte;
        while (peer >= 0 && ::recv(peer, &byte, 1, 0) > 0) {
        }
        if (peer >= 0)
            ::close(peer);
    }

    QByteArray stream;
    int listener = -1;
    std::thread writer;
};

// With `withHandler` false, only CommandClient (socket, frames, JSON parse) is measured.
double linkRate(const QByteArray& stream, bool withHandler)
{
    StreamServer server(stream);
    CommandClient client(server.port);
    std::unique_ptr<CommandHandler> handler;
    if (withHandler)
        handler = std::make_unique<CommandHandler>(client);
    int frames = 0;
    int announced = 0;
    QElapsedTimer timer;
    QObject::connect(&client, &CommandClient::state, [&](CommandClient::State state) {
        if (state == CommandClient::StateConnected)
            timer.start();
    });
    if (handler)
        QObject::connect(handler.get(), &CommandHandler::state, [&] { ++announced; });
    QObject::connect(&client, &CommandClient::data, [&] {
        if (++frames == framesPerRound)
            QCoreApplication::exit(0);
    });
    client.start();
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
    if (QCoreApplication::exec() != 0) {
        std::printf("the link did not deliver all frames (%d of %d)\n", frames, framesPerRound);
        std::exit(1);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    client.stop();
    if (handler && announced < framesPerRound / 2)
        std::printf("(only %d state changes announced)\n", announced);
    return framesPerRound / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::vector<QByteArray> bodies{updateBody(false), updateBody(true)};
    QByteArray stream;
    for (int i = 0; i < framesPerRound; ++i) {
        const QByteArray& body = bodies[i % bodies.size()];
        const drvcmd::SendBuf frame(0, body.constData(), body.size());
        stream.append(frame.buf(), frame.bufSize());
    }

    double bestBare = 0;
    double bestClient = 0;
    double bestLink = 0;
    for (int round = 0; round < rounds; ++round) {
        bestBare = std::max(bestBare, bareParseRate(bodies));
        bestClient = std::max(bestClient, linkRate(stream, false));
        bestLink = std::max(bestLink, linkRate(stream, true));
    }
    std::printf("frame_decode: %d frames of %d bytes per round, best of %d rounds\n", framesPerRound,
                static_cast<int>(bodies[0].size()), rounds);
    std::printf("  baseline QJsonDocument::fromJson: %.0f frames/s\n", bestBare);
    std::printf("  CommandClient alone:              %.0f frames/s (ratio %.2f)\n", bestClient,
                bestClient / bestBare);
    std::printf("  CommandClient + CommandHandler:   %.0f frames/s (ratio %.2f)\n", bestLink,
                bestLink / bestBare);
    std::printf("  ratio link / baseline: %.2f (target >= 0.80)\n", bestLink / bestBare);

    const QByteArray many = manyMembers();
    const double bareMany =
        parseRate(many, [](const QByteArray& text) { return QJsonDocument::fromJson(text); });
    const double checkedMany =
        parseRate(many, [](const QByteArray& text) { return parseUntrustedJson(text, JsonGrammar::Strict); });
    std::printf("one object of 40000 members, %d bytes, best of %d rounds\n", static_cast<int>(many.size()),
                rounds);
    std::printf("  baseline QJsonDocument::fromJson: %.1f parses/s\n", bareMany);
    std::printf("  parseUntrustedJson (strict):      %.1f parses/s (ratio %.2f)\n", checkedMany,
                checkedMany / bareMany);
    return 0;
}
