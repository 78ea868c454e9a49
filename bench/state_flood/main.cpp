// The main window under a flood of driver state changes, against the bare driver link under the same flood.
// A loopback driver service pushes update frames at a fixed rate (100 000 frames/s by default), alternating
// between two states so that every frame is a change, and ends with a third state. Each subject runs in a
// fresh process of this program (`--subject=link`, then `--subject=window`), so that its memory figures are
// its own: the bare link is a CommandClient and a CommandHandler whose state signal goes to a slot that only
// counts it; the window is the MainWindow. Measured for each: the changes handled per second, how late the
// event loop ran work posted to it every 10 ms (as late as it would answer the user), the time from the last
// frame to the final state handled (drawn, for the window), and resident memory before, at the peak and
// after the flood. Printed at the end: the window's figures as ratios of the bare link's.
//
// Usage: bench_state_flood [frames per second] [seconds]
#include "CommandClient.h"
#include "CommandHandler.h"
#include "FloodKit.h"
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStackedWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using flood::Clock;

double rssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

QByteArray frame(const char* reader, const char* cloud, const char* cloudMessage)
{
    const QJsonObject types{{"reader", QJsonObject{{"state", reader}}},
                            {"wsTransport", QJsonObject{{"state", cloud}, {"message", cloudMessage}}},
                            {"wsServer", QJsonObject{{"state", "working"}}}};
    return flood::driverFrame(QJsonObject{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{types}}}}});
}

// Serves the flood to the first client from its own thread, paced in 1 ms slices.
class FloodService
{
public:
    FloodService(int framesPerSecond, int seconds)
        : framesPerSecond(framesPerSecond), seconds(seconds), driver([this] { serve(); })
    {}

    quint16 port() const { return driver.port(); }
    void startFlood() { driver.startFlood(); }

    std::atomic<bool> floodDone{false};
    std::atomic<long> framesSent{0};
    Clock::time_point floodStart;
    Clock::time_point floodEnd;

private:
    void serve()
    {
        const QByteArray first = frame("working", "working", "");
        const QByteArray second = frame("working", "wsClientError", "connection refused");
        const QByteArray last = frame("working", "cardExists", "");
        driver.send(first);
        driver.waitForFloodStart();

        const int perSlice = framesPerSecond / 1000;
        QByteArray slice;
        for (int i = 0; i < perSlice; ++i)
            slice += (i % 2 == 0) ? second : first;
        const long slices = 1000L * seconds;
        floodStart = Clock::now();
        for (long n = 0; n < slices && !driver.stopping(); ++n) {
            if (!driver.send(slice))
                break;
            framesSent += perSlice;
            std::this_thread::sleep_until(floodStart + std::chrono::milliseconds(n + 1));
        }
        driver.send(last);
        ++framesSent;
        floodEnd = Clock::now();
        floodDone = true;
    }

    const int framesPerSecond;
    const int seconds;
    // Last, so that its thread starts after the rest is set up and is joined before the rest goes.
    flood::DriverService driver;
};

// The state changes a subject handled and the window's draws; the window's are counted from its state lines.
std::atomic<long> statesHandled{0};
std::atomic<long> statesDrawn{0};

void countLines(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("MainWindow::onCommandHandlerState: toolTip:")))
        ++statesDrawn;
    else if (message.startsWith(QLatin1String("MainWindow::onCommandHandlerState: ")))
        ++statesHandled;
}

// The baseline: the driver link alone, its state signal going to a slot that only counts it.
class BareLink
{
public:
    explicit BareLink(quint16 port) : client(port), handler(client)
    {
        QObject::connect(&handler, &CommandHandler::state, &handler,
                         [](const CommandHandler::FullState&) { ++statesHandled; });
        client.start();
    }

    bool showsFinalState() const
    {
        return handler.getState().typeStates.state(DriverReaderStateType::wsTransport).state ==
               DriverReaderState::cardExists;
    }

private:
    CommandClient client;
    CommandHandler handler;
};

class FloodedWindow
{
public:
    explicit FloodedWindow(quint16 port) : window(false, false, port)
    {
        window.show();
        transportPage = window.findChild<QWidget*>(QStringLiteral("widgetWsClientNorm"));
        cloudStack = window.findChild<QStackedWidget*>(QStringLiteral("widgetStackWsClient"));
        cardIcon = QIcon(QStringLiteral(":/images/state_card.png")).pixmap(32, 32).toImage();
    }

    bool showsFinalState() const
    {
        return cloudStack->currentWidget() == transportPage &&
               window.windowIcon().pixmap(32, 32).toImage() == cardIcon;
    }

private:
    MainWindow window;
    QWidget* transportPage = nullptr;
    QStackedWidget* cloudStack = nullptr;
    QImage cardIcon;
};

// What one subject's process hands back to the comparing process.
struct Figures
{
    double handledPerSecond = 0;
    flood::Lateness lateDuringFlood;
    double lastFrameToFinalMs = 0;
    double rssBefore = 0;
    double rssPeak = 0;
    double rssAfter = 0;

    static constexpr std::size_t count = 8;
    std::vector<double> values() const
    {
        return {handledPerSecond,
                lateDuringFlood.median,
                lateDuringFlood.percentile99,
                lateDuringFlood.max,
                lastFrameToFinalMs,
                rssBefore,
                rssPeak,
                rssAfter};
    }
    static Figures from(const std::vector<double>& v)
    {
        return {v[0], {v[1], v[2], v[3]}, v[4], v[5], v[6], v[7]};
    }
};

// Lets the subject settle for 2 s, floods it, waits until it shows the final state, lets it settle for 3 s,
// and prints what it measured.
int measure(FloodService& service, const std::function<bool()>& showsFinalState, bool drawing)
{
    flood::LatencyProbe probe;
    probe.start();
    Figures figures;
    Clock::time_point finalShownAt;
    int phase = 0; // 0 settling, 1 flooding, 2 settling after
    QElapsedTimer settle;
    settle.start();
    const int result = flood::sampleUntilQuit(
        [&] {
            figures.rssPeak = std::max(figures.rssPeak, rssMiB());
            if (phase == 0 && settle.elapsed() > 2000) {
                figures.rssBefore = rssMiB();
                figures.rssPeak = figures.rssBefore;
                probe.report("idle, before");
                probe.reset();
                statesHandled = 0;
                statesDrawn = 0;
                service.startFlood();
                phase = 1;
            } else if (phase == 1 && service.floodDone && showsFinalState()) {
                finalShownAt = Clock::now();
                figures.lateDuringFlood = probe.report("during the flood");
                probe.reset();
                settle.restart();
                phase = 2;
            } else if (phase == 2 && settle.elapsed() > 3000) {
                QCoreApplication::quit();
            }
        },
        300, "the final state was not shown");
    probe.stop();
    if (result != 0)
        return result;

    const char* const shown = drawing ? "drawn" : "handled";
    const double floodSeconds = std::chrono::duration<double>(service.floodEnd - service.floodStart).count();
    const double handledSeconds = std::chrono::duration<double>(finalShownAt - service.floodStart).count();
    figures.handledPerSecond = statesHandled / handledSeconds;
    figures.lastFrameToFinalMs =
        std::chrono::duration<double, std::milli>(finalShownAt - service.floodEnd).count();
    figures.rssAfter = rssMiB();
    std::printf("  flood: %ld frames sent in %.2f s (%.0f frames/s offered)\n", service.framesSent.load(),
                floodSeconds, service.framesSent / floodSeconds);
    std::printf("  changes handled: %ld (%.0f per second until the last state was %s)\n",
                statesHandled.load(), figures.handledPerSecond, shown);
    if (drawing)
        std::printf("  draws: %ld\n", statesDrawn.load());
    std::printf("  last frame sent to last state %s: at most %.0f ms (sampled every 20 ms)\n", shown,
                figures.lastFrameToFinalMs);
    probe.report("3 s after");
    std::printf("  RSS: before %.1f MiB, peak %.1f MiB, 3 s after %.1f MiB\n", figures.rssBefore,
                figures.rssPeak, figures.rssAfter);
    flood::printFigures(figures.values());
    return 0;
}

int runSubject(const std::string& subject, int framesPerSecond, int seconds, int& argc, char** argv)
{
    qInstallMessageHandler(countLines);
    if (subject == "link") {
        QCoreApplication app(argc, argv);
        std::printf(
            "bare driver link (CommandClient + CommandHandler, a slot counting the state signals):\n");
        FloodService service(framesPerSecond, seconds);
        BareLink link(service.port());
        return measure(
            service, [&] { return link.showsFinalState(); }, false);
    }
    QApplication app(argc, argv);
    std::printf("main window:\n");
    FloodService service(framesPerSecond, seconds);
    FloodedWindow window(service.port());
    return measure(
        service, [&] { return window.showsFinalState(); }, true);
}

int compare(int& argc, char** argv, const QStringList& floodArguments)
{
    QCoreApplication app(argc, argv);
    std::vector<double> linkValues;
    std::vector<double> windowValues;
    if (!flood::runInChild("link", floodArguments, 360, Figures::count, linkValues) ||
        !flood::runInChild("window", floodArguments, 360, Figures::count, windowValues))
        return 1;
    const Figures link = Figures::from(linkValues);
    const Figures window = Figures::from(windowValues);
    std::printf("main window against the bare driver link (same flood, same run):\n");
    std::printf("  changes handled per second: %.0f vs %.0f = %.2fx\n", window.handledPerSecond,
                link.handledPerSecond, window.handledPerSecond / link.handledPerSecond);
    flood::printRatio("event loop late during the flood, median", window.lateDuringFlood.median,
                      link.lateDuringFlood.median, "ms");
    flood::printRatio("event loop late during the flood, 99th percentile",
                      window.lateDuringFlood.percentile99, link.lateDuringFlood.percentile99, "ms");
    flood::printRatio("event loop late during the flood, max", window.lateDuringFlood.max,
                      link.lateDuringFlood.max, "ms");
    flood::printRatio("last frame sent to last state handled (window: drawn)", window.lastFrameToFinalMs,
                      link.lastFrameToFinalMs, "ms");
    const double windowPeakGrowth = window.rssPeak - window.rssBefore;
    const double linkPeakGrowth = link.rssPeak - link.rssBefore;
    const double windowKept = window.rssAfter - window.rssBefore;
    const double linkKept = link.rssAfter - link.rssBefore;
    std::printf("  RSS growth to the peak: %+.1f vs %+.1f MiB (difference %+.1f MiB)\n", windowPeakGrowth,
                linkPeakGrowth, windowPeakGrowth - linkPeakGrowth);
    std::printf("  RSS kept 3 s after: %+.1f vs %+.1f MiB (difference %+.1f MiB)\n", windowKept, linkKept,
                windowKept - linkKept);
    std::printf("  RSS before the flood: %.1f vs %.1f MiB\n", window.rssBefore, link.rssBefore);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const flood::Arguments arguments = flood::startUp(argc, argv);
    const int framesPerSecond = arguments.number(0, 100000);
    const int seconds = arguments.number(1, 10);
    if (arguments.subject.empty())
        return compare(argc, argv, {QString::number(framesPerSecond), QString::number(seconds)});
    return runSubject(arguments.subject, framesPerSecond, seconds, argc, argv);
}
