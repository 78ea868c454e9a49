// The main window under a flood of driver state changes. A loopback driver service pushes update frames at a
// fixed rate (100 000 frames/s by default), alternating between two states so that every frame is a change,
// and ends with a third state. Measured in the same process: the changes the window handled per second, how
// many times it drew, how late the event loop ran work posted to it every 10 ms (as late as it would answer
// the user), the time from the last frame to the last state drawn, and resident memory before, at the peak
// and after the flood.
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// Counts the window's state lines instead of printing them.
std::atomic<long> statesHandled{0};
std::atomic<long> statesDrawn{0};

void countLines(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("MainWindow::onCommandHandlerState: toolTip:")))
        ++statesDrawn;
    else if (message.startsWith(QLatin1String("MainWindow::onCommandHandlerState: ")))
        ++statesHandled;
}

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
    void report(const char* phase)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) {
            std::printf("  event loop (%s): no probe ran\n", phase);
            return;
        }
        std::printf("  event loop (%s): %zu probes, median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                    phase, sorted.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
                    sorted.back());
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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int framesPerSecond = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    qInstallMessageHandler(countLines);
    QApplication app(argc, argv);

    FloodService service(framesPerSecond, seconds);
    MainWindow window(false, false, service.port);
    window.show();
    auto* transportPage = window.findChild<QWidget*>(QStringLiteral("widgetWsClientNorm"));
    auto* cloudStack = window.findChild<QStackedWidget*>(QStringLiteral("widgetStackWsClient"));
    const QImage cardIcon = QIcon(QStringLiteral(":/images/state_card.png")).pixmap(32, 32).toImage();
    const auto showsFinalState = [&] {
        return cloudStack->currentWidget() == transportPage &&
               window.windowIcon().pixmap(32, 32).toImage() == cardIcon;
    };

    LatencyProbe probe;
    probe.start();
    double rssBefore = 0;
    double rssPeak = 0;
    Clock::time_point drawnAt;
    QTimer sampler;
    int phase = 0; // 0 settling, 1 flooding, 2 settling after
    QElapsedTimer settle;
    settle.start();
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        rssPeak = std::max(rssPeak, rssMiB());
        if (phase == 0 && settle.elapsed() > 2000) {
            rssBefore = rssMiB();
            rssPeak = rssBefore;
            probe.report("idle, before");
            probe.reset();
            statesHandled = 0;
            statesDrawn = 0;
            service.startFlood();
            phase = 1;
        } else if (phase == 1 && service.floodDone && showsFinalState()) {
            drawnAt = Clock::now();
            probe.report("during the flood");
            probe.reset();
            settle.restart();
            phase = 2;
        } else if (phase == 2 && settle.elapsed() > 3000) {
            QCoreApplication::quit();
        }
    });
    sampler.start(20);
    QTimer::singleShot(300000, [] {
        std::printf("the final state was not drawn within 300 s\n");
        QCoreApplication::exit(1);
    });
    const int result = QCoreApplication::exec();
    probe.stop();
    if (result != 0)
        return result;

    const double floodSeconds = std::chrono::duration<double>(service.floodEnd - service.floodStart).count();
    const double handledSeconds = std::chrono::duration<double>(drawnAt - service.floodStart).count();
    std::printf("flood: %ld frames sent in %.2f s (%.0f frames/s offered)\n", service.framesSent.load(),
                floodSeconds, service.framesSent / floodSeconds);
    std::printf("  changes handled: %ld (%.0f per second until the last state was drawn)\n",
                statesHandled.load(), statesHandled / handledSeconds);
    std::printf("  draws: %ld\n", statesDrawn.load());
    std::printf("  last frame sent to last state drawn: at most %.0f ms (sampled every 20 ms)\n",
                std::chrono::duration<double, std::milli>(drawnAt - service.floodEnd).count());
    probe.report("3 s after");
    std::printf("  RSS: before %.1f MiB, peak %.1f MiB, 3 s after %.1f MiB\n", rssBefore, rssPeak, rssMiB());
    return 0;
}
