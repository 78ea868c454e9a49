/*
 * Tools for the flood benchmarks. DriverService binds a loopback-reachable port, accepts one
 * client on its own thread and runs `serve` there. That callback writes framed JSON, held back by
 * waitForFloodStart until startFlood is called. LatencyProbe's thread posts queued calls to the
 * thread that owns the probe and records how late each ran. A subject process prints its figures
 * on one tagged stdout line, and runInChild reruns this executable, forwards the other lines and
 * parses that one.
 */
#include "FloodKit.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flood {

namespace {

// Marks the one output line that carries figures; printFigures writes it and runInChild strips it
// before readFigures parses the rest.
const char* const figuresTag = "figures:";

// Fields are split on single spaces after trimming, so a non-number or an empty field fails, and
// the count must match exactly: "1.000000 2.000000" gives two figures.
bool readFigures(const QByteArray& fields, std::size_t count, std::vector<double>& figures)
{
    figures.clear();
    for (const QByteArray& field : fields.trimmed().split(' ')) {
        bool isNumber = false;
        figures.push_back(field.toDouble(&isNumber));
        if (!isNumber)
            return false;
    }
    return figures.size() == count;
}

} // namespace

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QByteArray driverFrame(const QJsonObject& message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Four 32-bit words in host byte order, 16 bytes in all; a 12-byte body gives 12, 0,
    // 0xFFFFFFFF, 0xFFFFFFFF.
    const quint32 header[4] = {static_cast<quint32>(body.size()), 0, 0xFFFFFFFF, 0xFFFFFFFF};
    return QByteArray(reinterpret_cast<const char*>(header), sizeof header) + body;
}

DriverService::DriverService(std::function<void()> serve) : serve(std::move(serve))
{
    // With IPV6_V6ONLY off the socket also takes IPv4 clients; the zeroed address binds port 0, so
    // the kernel picks a free port, which getsockname reads back.
    listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int off = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    // Any setup failure ends the whole process, since a benchmark without its service has nothing
    // to measure.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("flood service");
        std::exit(1);
    }
    listeningPort = ntohs(address.sin6_port);
    // Started last, so that `run` sees the listener and port already set.
    thread = std::thread([this] { run(); });
}

DriverService::~DriverService()
{
    // Ends the wait loops in `run` and waitForFloodStart, so that `serve` and then the thread can
    // finish before the join.
    stopRequested = true;
    thread.join();
    ::close(listener);
}

bool DriverService::send(const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        // A send may take only part of the bytes, so the loop resumes at the offset; MSG_NOSIGNAL
        // turns a closed peer into an error result instead of SIGPIPE.
        const ssize_t count = ::send(peer, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

void DriverService::waitForFloodStart()
{
    while (!floodRequested && !stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DriverService::run()
{
    // Only the first client is accepted; if accept fails, `serve` never runs.
    peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0)
        return;
    serve();
    // Keeps the connection open after `serve` returns, until the destructor asks to stop.
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(peer);
}

void LatencyProbe::start()
{
    thread = std::thread([this] {
        while (!stopping) {
            const Clock::time_point posted = Clock::now();
            // Queued to the thread that owns the probe, so the recorded delay is how long that
            // event loop took to reach the call.
            QMetaObject::invokeMethod(
                this, [this, posted] { record(msSince(posted)); }, Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void LatencyProbe::stop()
{
    stopping = true;
    thread.join();
}

void LatencyProbe::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    delays.clear();
}

Lateness LatencyProbe::report(const char* phase)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::printf("  event loop (%s): no probe ran\n", phase);
        return {};
    }
    // With 250 probes the median is index 125 and the 99th percentile index 247.
    const Lateness lateness{sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back()};
    std::printf("  event loop (%s): %zu probes, median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                phase, sorted.size(), lateness.median, lateness.percentile99, lateness.max);
    return lateness;
}

void LatencyProbe::record(double ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    delays.push_back(ms);
}

int sampleUntilQuit(const std::function<void()>& sample, int deadlineSeconds, const char* missed)
{
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(20);
    // Exits the loop with 1 unless `sample` has quit it with 0 first.
    QTimer::singleShot(deadlineSeconds * 1000, [deadlineSeconds, missed] {
        std::printf("%s within %d s\n", missed, deadlineSeconds);
        QCoreApplication::exit(1);
    });
    return QCoreApplication::exec();
}

void printFigures(const std::vector<double>& figures)
{
    std::printf("%s", figuresTag);
    for (const double figure : figures)
        std::printf(" %f", figure);
    std::printf("\n");
}

bool runInChild(const char* subject, const QStringList& arguments, int timeoutSeconds, std::size_t count,
                std::vector<double>& figures)
{
    QProcess child;
    // Only standard error passes straight through; standard output is read after the child ends.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--subject=") + subject} + arguments);
    if (!child.waitForFinished(timeoutSeconds * 1000)) {
        std::printf("%s: did not finish within %d s\n", subject, timeoutSeconds);
        child.kill();
        child.waitForFinished();
        return false;
    }
    bool found = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(figuresTag))
            found = readFigures(line.mid(std::strlen(figuresTag)), count, figures);
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    // Flushed so the child's forwarded report precedes whatever the caller prints next.
    std::fflush(stdout);
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && found;
}

void printRatio(const char* what, double window, double link, const char* unit)
{
    // A zero baseline prints no ratio rather than divide by it.
    if (link > 0)
        std::printf("  %s: %.2f vs %.2f %s = %.2fx\n", what, window, link, unit, window / link);
    else
        std::printf("  %s: %.2f vs %.2f %s\n", what, window, link, unit);
}

int Arguments::number(std::size_t index, int fallback) const
{
    // atoi gives 0 for a non-number, which main rejects as below 1.
    return values.size() > index ? std::atoi(values[index]) : fallback;
}

std::string Arguments::word(std::size_t index, const char* fallback) const
{
    return values.size() > index ? values[index] : fallback;
}

Arguments startUp(int argc, char** argv)
{
    // Must run before any application object is made for the platform choice to take effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--subject=", 10) == 0)
            arguments.subject = argv[i] + 10;
        else
            arguments.values.push_back(argv[i]);
    }
    if (!arguments.subject.empty() && arguments.subject != "link" && arguments.subject != "window") {
        std::fprintf(stderr, "unknown subject %s (link or window)\n", arguments.subject.c_str());
        std::exit(2);
    }
    return arguments;
}

} // namespace flood
