// The main window under frames full of registration requests, against the bare driver link under the same
// frames. A loopback driver service sends one update frame holding many "registerRemoteDevice" events
// (15 000 by default, about 820 KB) every 2 s, each frame's last event naming a device of its own. Each
// subject runs in a fresh process of this program (`--subject=link`, then `--subject=window`): the bare link
// is a CommandClient and a CommandHandler whose registration signal goes to a slot that only counts it; the
// window is the MainWindow, shown. Measured for each: how late the event loop ran work posted to it every
// 10 ms while the frames came (as late as it would answer the user), the time from each frame sent to its
// last request handled (shown as the question, for the window) and, for the link, the events handled per
// second. Printed at the end: the window's figures against the bare link's.
//
// Usage: bench_event_flood [events per frame] [frames]
#include "CommandClient.h"
#include "CommandHandler.h"
#include "MainWindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FrameIntervalMs = 2000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QByteArray framed(const QJsonObject& message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    const quint32 header[4] = {static_cast<quint32>(body.size()), 0, 0xFFFFFFFF, 0xFFFFFFFF};
    return QByteArray(reinterpret_cast<const char*>(header), sizeof header) + body;
}

QString lastDeviceName(int frame)
{
    return QStringLiteral("last device %1").arg(frame);
}

// One update frame of `events` registration requests; the last one names the frame's own device.
QByteArray eventFrame(int events, int frame)
{
    QJsonArray list;
    for (int i = 0; i < events; ++i) {
        const QString name = i + 1 == events ? lastDeviceName(frame) : QStringLiteral("d%1").arg(i);
        list.append(QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", name}});
    }
    return framed(QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", list}}}});
}

QByteArray stateFrame()
{
    const QJsonObject types{{"reader", QJsonObject{{"state", "working"}}},
                            {"wsTransport", QJsonObject{{"state", "working"}}}};
    return framed(QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{types}}}}});
}

// Serves the frames to the first client from its own thread, one every 2 s.
class FloodService
{
public:
    FloodService(int events, int frames) : frames(frames)
    {
        for (int i = 0; i < frames; ++i)
            payload.push_back(eventFrame(events, i));
        listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        const int off = 0;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("flood service");
            std::exit(1);
        }
        port = ntohs(address.sin6_port);
        thread = std::thread([this] { serve(); });
    }
    ~FloodService()
    {
        stopping = true;
        thread.join();
        ::close(listener);
    }

    void startFlood() { floodRequested = true; }
    int frameCount() const { return frames; }
    qsizetype frameBytes() const { return payload.front().size(); }
    // When frame `i` was sent; only valid once `framesSent` is above `i`.
    Clock::time_point sentAt(int i) const { return sent[i]; }

    quint16 port = 0;
    std::atomic<int> framesSent{0};

private:
    bool sendAll(int peer, const QByteArray& bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t count = ::send(peer, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            done += count;
        }
        return true;
    }

    void serve()
    {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0)
            return;
        sendAll(peer, stateFrame());
        while (!floodRequested && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        sent.resize(frames);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < frames && !stopping; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(FrameIntervalMs * i));
            sent[i] = Clock::now();
            if (!sendAll(peer, payload[i]))
                break;
            ++framesSent;
        }
        while (!stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(peer);
    }

    const int frames;
    std::vector<QByteArray> payload;
    std::vector<Clock::time_point> sent;
    int listener = -1;
    std::thread thread;
    std::atomic<bool> floodRequested{false};
    std::atomic<bool> stopping{false};
};

std::atomic<long> eventsHandled{0};

struct Lateness
{
    double median = 0;
    double percentile99 = 0;
    double max = 0;
};

// Posts a probe to the main thread every 10 ms and records how late each one ran.
class LatencyProbe : public QObject
{
public:
    void start()
    {
        thread = std::thread([this] {
            while (!stopping) {
                const Clock::time_point posted = Clock::now();
                QMetaObject::invokeMethod(
                    this, [this, posted] { record(msSince(posted)); }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop()
    {
        stopping = true;
        thread.join();
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delays.clear();
    }
    Lateness report(const char* phase)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) {
            std::printf("  event loop (%s): no probe ran\n", phase);
            return {};
        }
        const Lateness lateness{sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back()};
        std::printf("  event loop (%s): %zu probes, median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                    phase, sorted.size(), lateness.median, lateness.percentile99, lateness.max);
        return lateness;
    }

private:
    void record(double ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        delays.push_back(ms);
    }

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<double> delays;
};

// The baseline: the driver link alone, its registration signal going to a slot that only counts it and keeps
// the last name.
class BareLink
{
public:
    explicit BareLink(quint16 port) : client(port), handler(client)
    {
        QObject::connect(&handler, &CommandHandler::commandEventRegisterRemoteDevice, &handler,
                         [this](const CommandHandler::CommandEventRegisterRemoteDevice& evt) {
                             ++eventsHandled;
                             lastName = evt.displayName;
                         });
        client.start();
    }

    bool handled(int frame) const { return lastName == lastDeviceName(frame); }

private:
    CommandClient client;
    CommandHandler handler;
    QString lastName;
};

class FloodedWindow
{
public:
    explicit FloodedWindow(quint16 port) : window(false, false, port)
    {
        window.show();
        question = window.findChild<QLabel*>(QStringLiteral("labelRRDSubMessage"));
    }

    bool handled(int frame) const
    {
        return question->isVisible() &&
               question->text().contains(QStringLiteral("<b>%1</b>").arg(lastDeviceName(frame)));
    }

private:
    MainWindow window;
    QLabel* question = nullptr;
};

struct Figures
{
    double handledPerSecond = 0;
    Lateness lateDuringFlood;
    double frameToShownMedian = 0;
    double frameToShownMax = 0;
};

const char* const figuresTag = "figures:";

// Lets the subject settle for 2 s, sends the frames, waits until the last one is handled and prints what it
// measured.
int measure(FloodService& service, const std::function<bool(int)>& handled, bool window)
{
    LatencyProbe probe;
    probe.start();
    Figures figures;
    std::vector<double> frameToShown;
    QTimer sampler;
    int phase = 0; // 0 settling, 1 flooding
    int next = 0;  // the frame whose last request is awaited
    Clock::time_point floodStart;
    const Clock::time_point settleStart = Clock::now();
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (phase == 0 && msSince(settleStart) > 2000) {
            probe.report("idle, before");
            probe.reset();
            eventsHandled = 0;
            floodStart = Clock::now();
            service.startFlood();
            phase = 1;
            return;
        }
        if (phase != 1)
            return;
        while (next < service.framesSent && handled(next)) {
            frameToShown.push_back(msSince(service.sentAt(next)));
            ++next;
        }
        if (next == service.frameCount()) {
            const double seconds = msSince(floodStart) / 1000;
            figures.handledPerSecond = eventsHandled / seconds;
            figures.lateDuringFlood = probe.report("while the frames came");
            QCoreApplication::quit();
        }
    });
    sampler.start(20);
    QTimer::singleShot(600000, [] {
        std::printf("the last frame was not handled within 600 s\n");
        QCoreApplication::exit(1);
    });
    const int result = QCoreApplication::exec();
    probe.stop();
    if (result != 0)
        return result;

    std::sort(frameToShown.begin(), frameToShown.end());
    figures.frameToShownMedian = frameToShown[frameToShown.size() / 2];
    figures.frameToShownMax = frameToShown.back();
    std::printf("  frames: %d of %lld bytes, one every %d ms\n", service.frameCount(),
                static_cast<long long>(service.frameBytes()), FrameIntervalMs);
    if (!window)
        std::printf("  events handled: %ld (%.0f per second)\n", eventsHandled.load(),
                    figures.handledPerSecond);
    std::printf("  frame sent to its last request %s: median %.0f ms, max %.0f ms (sampled every 20 ms)\n",
                window ? "shown" : "handled", figures.frameToShownMedian, figures.frameToShownMax);
    std::printf("%s %f %f %f %f %f %f\n", figuresTag, figures.handledPerSecond,
                figures.lateDuringFlood.median, figures.lateDuringFlood.percentile99,
                figures.lateDuringFlood.max, figures.frameToShownMedian, figures.frameToShownMax);
    return 0;
}

int runSubject(const std::string& subject, int events, int frames, int& argc, char** argv)
{
    // The window's diagnostic lines are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (subject == "link") {
        QCoreApplication app(argc, argv);
        std::printf("bare driver link (CommandClient + CommandHandler, a slot counting the registration "
                    "signals):\n");
        FloodService service(events, frames);
        BareLink link(service.port);
        return measure(
            service, [&](int frame) { return link.handled(frame); }, false);
    }
    QApplication app(argc, argv);
    std::printf("main window:\n");
    FloodService service(events, frames);
    FloodedWindow window(service.port);
    return measure(
        service, [&](int frame) { return window.handled(frame); }, true);
}

// Runs a subject in a fresh process of this program, passes its report on and reads back its figures.
bool runInChild(const char* subject, const QStringList& arguments, Figures& figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--subject=") + subject} + arguments);
    if (!child.waitForFinished(660000)) {
        std::printf("%s: did not finish within 660 s\n", subject);
        child.kill();
        child.waitForFinished();
        return false;
    }
    bool found = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(figuresTag))
            found = std::sscanf(line.constData() + std::strlen(figuresTag), "%lf %lf %lf %lf %lf %lf",
                                &figures.handledPerSecond, &figures.lateDuringFlood.median,
                                &figures.lateDuringFlood.percentile99, &figures.lateDuringFlood.max,
                                &figures.frameToShownMedian, &figures.frameToShownMax) == 6;
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    std::fflush(stdout);
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && found;
}

void printRatio(const char* what, double window, double link, const char* unit)
{
    if (link > 0)
        std::printf("  %s: %.2f vs %.2f %s = %.2fx\n", what, window, link, unit, window / link);
    else
        std::printf("  %s: %.2f vs %.2f %s\n", what, window, link, unit);
}

int compare(int& argc, char** argv, const QStringList& arguments)
{
    QCoreApplication app(argc, argv);
    Figures link;
    Figures window;
    if (!runInChild("link", arguments, link) || !runInChild("window", arguments, window))
        return 1;
    std::printf("main window against the bare driver link (same frames, same run):\n");
    printRatio("event loop late while the frames came, median", window.lateDuringFlood.median,
               link.lateDuringFlood.median, "ms");
    printRatio("event loop late while the frames came, 99th percentile", window.lateDuringFlood.percentile99,
               link.lateDuringFlood.percentile99, "ms");
    printRatio("event loop late while the frames came, max", window.lateDuringFlood.max,
               link.lateDuringFlood.max, "ms");
    printRatio("frame sent to its last request shown (link: handled), median", window.frameToShownMedian,
               link.frameToShownMedian, "ms");
    printRatio("frame sent to its last request shown (link: handled), max", window.frameToShownMax,
               link.frameToShownMax, "ms");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string subject;
    std::vector<const char*> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--subject=", 10) == 0)
            subject = argv[i] + 10;
        else
            numbers.push_back(argv[i]);
    }
    const int events = numbers.size() > 0 ? std::atoi(numbers[0]) : 15000;
    const int frames = numbers.size() > 1 ? std::atoi(numbers[1]) : 5;
    if (events < 1 || frames < 1) {
        std::fprintf(stderr, "usage: bench_event_flood [events per frame] [frames]\n");
        return 2;
    }
    if (subject.empty())
        return compare(argc, argv, {QString::number(events), QString::number(frames)});
    if (subject != "link" && subject != "window") {
        std::fprintf(stderr, "unknown subject %s (link or window)\n", subject.c_str());
        return 2;
    }
    return runSubject(subject, events, frames, argc, argv);
}
