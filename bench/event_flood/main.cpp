// The main window under frames full of registration requests, against the bare driver link under the same
// frames. A loopback driver service sends one update frame holding many "registerRemoteDevice" events
// (15 000 by default, about 820 KB) every 2 s, each frame's last event naming a device of its own. Each
// subject runs in a fresh process of this program (`--subject=link`, then `--subject=window`): the bare link
// is a CommandClient and a CommandHandler whose registration signal goes to a slot that only counts it; the
// window is the MainWindow, shown. Measured for each: how late the event loop ran work posted to it every
// 10 ms while the frames came (as late as it would answer the user), the time from each frame sent to its
// last request handled (shown as the question, for the window), the main thread's CPU time per frame and,
// for the link, the events handled per second. Printed at the end: the window's figures against the bare
// link's.
//
// The mix `requests` (the default) fills a frame with requests; `withdrawn` alternates each request with its
// withdrawal ("cancelRegisterRemoteDevice"), the frame's own device's request last.
//
// Usage: bench_event_flood [events per frame] [frames] [requests|withdrawn]
#include "CommandClient.h"
#include "CommandHandler.h"
#include "FloodKit.h"
#include "MainWindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using flood::Clock;
using flood::msSince;

constexpr int FrameIntervalMs = 2000;

QString lastDeviceName(int frame)
{
    return QStringLiteral("last device %1").arg(frame);
}

// One update frame of `events` registration events; the last one is the request of the frame's own device.
QByteArray eventFrame(int events, int frame, bool withdrawn)
{
    QJsonArray list;
    for (int i = 0; i < events; ++i) {
        if (i + 1 == events)
            list.append(
                QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", lastDeviceName(frame)}});
        else if (withdrawn && i % 2 == 1)
            list.append(QJsonObject{{"type", "cancelRegisterRemoteDevice"}});
        else
            list.append(
                QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", QStringLiteral("d%1").arg(i)}});
    }
    return flood::driverFrame(
        QJsonObject{{"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", list}}}});
}

QByteArray stateFrame()
{
    const QJsonObject types{{"reader", QJsonObject{{"state", "working"}}},
                            {"wsTransport", QJsonObject{{"state", "working"}}}};
    return flood::driverFrame(QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{types}}}}});
}

// Serves the frames to the first client from its own thread, one every 2 s.
class FloodService
{
public:
    FloodService(int events, int frames, bool withdrawn)
        : frames(frames), payload(eventFrames(events, frames, withdrawn)), sent(frames),
          driver([this] { serve(); })
    {}

    quint16 port() const { return driver.port(); }
    void startFlood() { driver.startFlood(); }
    int frameCount() const { return frames; }
    qsizetype frameBytes() const { return payload.front().size(); }
    // When frame `i` was sent; only valid once `framesSent` is above `i`.
    Clock::time_point sentAt(int i) const { return sent[i]; }

    std::atomic<int> framesSent{0};

private:
    static std::vector<QByteArray> eventFrames(int events, int frames, bool withdrawn)
    {
        std::vector<QByteArray> all;
        for (int i = 0; i < frames; ++i)
            all.push_back(eventFrame(events, i, withdrawn));
        return all;
    }

    void serve()
    {
        driver.send(stateFrame());
        driver.waitForFloodStart();

        const Clock::time_point start = Clock::now();
        for (int i = 0; i < frames && !driver.stopping(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(FrameIntervalMs * i));
            sent[i] = Clock::now();
            if (!driver.send(payload[i]))
                break;
            ++framesSent;
        }
    }

    const int frames;
    const std::vector<QByteArray> payload;
    std::vector<Clock::time_point> sent;
    // Last, so that its thread starts after the rest is set up and is joined before the rest goes.
    flood::DriverService driver;
};

std::atomic<long> eventsHandled{0};

double mainThreadCpuMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) * 1000 + static_cast<double>(cpu.tv_nsec) / 1e6;
}

// The baseline: the driver link alone, its registration signals going to slots that only count them and keep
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
        QObject::connect(&handler, &CommandHandler::commandEventCancelRegisterRemoteDevice, &handler, [this] {
            ++eventsHandled;
            lastName.clear();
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
    flood::Lateness lateDuringFlood;
    double frameToShownMedian = 0;
    double frameToShownMax = 0;
    double cpuPerFrameMs = 0;

    static constexpr std::size_t count = 7;
    std::vector<double> values() const
    {
        return {handledPerSecond,    lateDuringFlood.median, lateDuringFlood.percentile99,
                lateDuringFlood.max, frameToShownMedian,     frameToShownMax,
                cpuPerFrameMs};
    }
    static Figures from(const std::vector<double>& v) { return {v[0], {v[1], v[2], v[3]}, v[4], v[5], v[6]}; }
};

// Lets the subject settle for 2 s, sends the frames, waits until the last one is handled and prints what it
// measured.
int measure(FloodService& service, const std::function<bool(int)>& handled, bool window)
{
    flood::LatencyProbe probe;
    probe.start();
    Figures figures;
    std::vector<double> frameToShown;
    int phase = 0; // 0 settling, 1 flooding
    int next = 0;  // the frame whose last request is awaited
    Clock::time_point floodStart;
    double cpuAtFloodStart = 0;
    const Clock::time_point settleStart = Clock::now();
    const int result = flood::sampleUntilQuit(
        [&] {
            if (phase == 0 && msSince(settleStart) > 2000) {
                probe.report("idle, before");
                probe.reset();
                eventsHandled = 0;
                floodStart = Clock::now();
                cpuAtFloodStart = mainThreadCpuMs();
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
                figures.cpuPerFrameMs = (mainThreadCpuMs() - cpuAtFloodStart) / service.frameCount();
                figures.lateDuringFlood = probe.report("while the frames came");
                QCoreApplication::quit();
            }
        },
        600, "the last frame was not handled");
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
    std::printf("  main thread CPU per frame: %.1f ms (the 2 s of settling before excluded)\n",
                figures.cpuPerFrameMs);
    flood::printFigures(figures.values());
    return 0;
}

int runSubject(const std::string& subject, int events, int frames, bool withdrawn, int& argc, char** argv)
{
    // The window's diagnostic lines are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (subject == "link") {
        QCoreApplication app(argc, argv);
        std::printf("bare driver link (CommandClient + CommandHandler, a slot counting the registration "
                    "signals):\n");
        FloodService service(events, frames, withdrawn);
        BareLink link(service.port());
        return measure(
            service, [&](int frame) { return link.handled(frame); }, false);
    }
    QApplication app(argc, argv);
    std::printf("main window:\n");
    FloodService service(events, frames, withdrawn);
    FloodedWindow window(service.port());
    return measure(
        service, [&](int frame) { return window.handled(frame); }, true);
}

int compare(int& argc, char** argv, const QStringList& arguments)
{
    QCoreApplication app(argc, argv);
    std::vector<double> linkValues;
    std::vector<double> windowValues;
    if (!flood::runInChild("link", arguments, 660, Figures::count, linkValues) ||
        !flood::runInChild("window", arguments, 660, Figures::count, windowValues))
        return 1;
    const Figures link = Figures::from(linkValues);
    const Figures window = Figures::from(windowValues);
    std::printf("main window against the bare driver link (same frames, same run):\n");
    flood::printRatio("event loop late while the frames came, median", window.lateDuringFlood.median,
                      link.lateDuringFlood.median, "ms");
    flood::printRatio("event loop late while the frames came, 99th percentile",
                      window.lateDuringFlood.percentile99, link.lateDuringFlood.percentile99, "ms");
    flood::printRatio("event loop late while the frames came, max", window.lateDuringFlood.max,
                      link.lateDuringFlood.max, "ms");
    flood::printRatio("frame sent to its last request shown (link: handled), median",
                      window.frameToShownMedian, link.frameToShownMedian, "ms");
    flood::printRatio("frame sent to its last request shown (link: handled), max", window.frameToShownMax,
                      link.frameToShownMax, "ms");
    flood::printRatio("main thread CPU per frame", window.cpuPerFrameMs, link.cpuPerFrameMs, "ms");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const flood::Arguments arguments = flood::startUp(argc, argv);
    const int events = arguments.number(0, 15000);
    const int frames = arguments.number(1, 5);
    const std::string mix = arguments.word(2, "requests");
    if (events < 1 || frames < 1 || (mix != "requests" && mix != "withdrawn")) {
        std::fprintf(stderr, "usage: bench_event_flood [events per frame] [frames] [requests|withdrawn]\n");
        return 2;
    }
    if (arguments.subject.empty())
        return compare(argc, argv,
                       {QString::number(events), QString::number(frames), QString::fromStdString(mix)});
    return runSubject(arguments.subject, events, frames, mix == "withdrawn", argc, argv);
}
