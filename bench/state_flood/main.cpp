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
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    const QJsonObject update{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{types}}}}};
    const QByteArray body = QJsonDocument(update).toJson(QJsonDocument::Compact);
    const quint32 header[4] = {static_cast<quint32>(body.size()), 0, 0xFFFFFFFF, 0xFFFFFFFF};
    return QByteArray(reinterpret_cast<const char*>(header), sizeof header) + body;
}

// Serves the flood to the first client from its own thread, paced in 1 ms slices.
class FloodService
{
public:
    FloodService(int framesPerSecond, int seconds) : framesPerSecond(framesPerSecond), seconds(seconds)
    {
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

    quint16 port = 0;
    std::atomic<bool> floodDone{false};
    std::atomic<long> framesSent{0};
    Clock::time_point floodStart;
    Clock::time_point floodEnd;

private:
    bool sendAll(int peer, const QByteArray& bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t count = ::send(peer, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += count;
        }
        return true;
    }

    void serve()
    {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0)
            return;
        const QByteArray first = frame("working", "working", "");
        const QByteArray second = frame("working", "wsClientError", "connection refused");
        const QByteArray last = frame("working", "cardExists", "");
        sendAll(peer, first);
        while (!floodRequested && !stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        const int perSlice = framesPerSecond / 1000;
        QByteArray slice;
        for (int i = 0; i < perSlice; ++i)
            slice += (i % 2 == 0) ? second : first;
        const long slices = 1000L * seconds;
        floodStart = Clock::now();
        for (long n = 0; n < slices && !stopping; ++n) {
            if (!sendAll(peer, slice))
                break;
            framesSent += perSlice;
            std::this_thread::sleep_until(floodStart + std::chrono::milliseconds(n + 1));
        }
        sendAll(peer, last);
        ++framesSent;
        floodEnd = Clock::now();
        floodDone = true;
        while (!stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(peer);
    }

    const int framesPerSecond;
    const int seconds;
    int listener = -1;
    std::thread thread;
    std::atomic<bool> floodRequested{false};
    std::atomic<bool> stopping{false};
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

// What one subject's process hands back to the comparing process, on one line of its output.
struct Figures
{
    double handledPerSecond = 0;
    Lateness lateDuringFlood;
    double lastFrameToFinalMs = 0;
    double rssBefore = 0;
    double rssPeak = 0;
    double rssAfter = 0;
};

const char* const figuresTag = "figures:";

// Lets the subject settle for 2 s, floods it, waits until it shows the final state, lets it settle for 3 s,
// and prints what it measured.
int measure(FloodService& service, const std::function<bool()>& showsFinalState, bool drawing)
{
    LatencyProbe probe;
    probe.start();
    Figures figures;
    Clock::time_point finalShownAt;
    QTimer sampler;
    int phase = 0; // 0 settling, 1 flooding, 2 settling after
    QElapsedTimer settle;
    settle.start();
    QObject::connect(&sampler, &QTimer::timeout, [&] {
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
    });
    sampler.start(20);
    QTimer::singleShot(300000, [] {
        std::printf("the final state was not shown within 300 s\n");
        QCoreApplication::exit(1);
    });
    const int result = QCoreApplication::exec();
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
    std::printf("%s %f %f %f %f %f %f %f %f\n", figuresTag, figures.handledPerSecond,
                figures.lateDuringFlood.median, figures.lateDuringFlood.percentile99,
                figures.lateDuringFlood.max, figures.lastFrameToFinalMs, figures.rssBefore, figures.rssPeak,
                figures.rssAfter);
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
        BareLink link(service.port);
        return measure(
            service, [&] { return link.showsFinalState(); }, false);
    }
    QApplication app(argc, argv);
    std::printf("main window:\n");
    FloodService service(framesPerSecond, seconds);
    FloodedWindow window(service.port);
    return measure(
        service, [&] { return window.showsFinalState(); }, true);
}

// Runs a subject in a fresh process of this program, passes its report on and reads back its figures.
bool runInChild(const char* subject, const QStringList& floodArguments, Figures& figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--subject=") + subject} + floodArguments);
    if (!child.waitForFinished(360000)) {
        std::printf("%s: did not finish within 360 s\n", subject);
        child.kill();
        child.waitForFinished();
        return false;
    }
    bool found = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(figuresTag))
            found = std::sscanf(line.constData() + std::strlen(figuresTag), "%lf %lf %lf %lf %lf %lf %lf %lf",
                                &figures.handledPerSecond, &figures.lateDuringFlood.median,
                                &figures.lateDuringFlood.percentile99, &figures.lateDuringFlood.max,
                                &figures.lastFrameToFinalMs, &figures.rssBefore, &figures.rssPeak,
                                &figures.rssAfter) == 8;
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

int compare(int& argc, char** argv, const QStringList& floodArguments)
{
    QCoreApplication app(argc, argv);
    Figures link;
    Figures window;
    if (!runInChild("link", floodArguments, link) || !runInChild("window", floodArguments, window))
        return 1;
    std::printf("main window against the bare driver link (same flood, same run):\n");
    std::printf("  changes handled per second: %.0f vs %.0f = %.2fx\n", window.handledPerSecond,
                link.handledPerSecond, window.handledPerSecond / link.handledPerSecond);
    printRatio("event loop late during the flood, median", window.lateDuringFlood.median,
               link.lateDuringFlood.median, "ms");
    printRatio("event loop late during the flood, 99th percentile", window.lateDuringFlood.percentile99,
               link.lateDuringFlood.percentile99, "ms");
    printRatio("event loop late during the flood, max", window.lateDuringFlood.max, link.lateDuringFlood.max,
               "ms");
    printRatio("last frame sent to last state handled (window: drawn)", window.lastFrameToFinalMs,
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
    const int framesPerSecond = numbers.size() > 0 ? std::atoi(numbers[0]) : 100000;
    const int seconds = numbers.size() > 1 ? std::atoi(numbers[1]) : 10;
    if (subject.empty())
        return compare(argc, argv, {QString::number(framesPerSecond), QString::number(seconds)});
    if (subject != "link" && subject != "window") {
        std::fprintf(stderr, "unknown subject %s (link or window)\n", subject.c_str());
        return 2;
    }
    return runSubject(subject, framesPerSecond, seconds, argc, argv);
}
