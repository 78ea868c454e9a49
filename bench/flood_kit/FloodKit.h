// Shared by the benchmarks that flood the main window, and the bare driver link as its baseline, with driver
// frames. Each subject runs in a fresh process of the benchmark (`--subject=link` or `--subject=window`), so
// that its figures are its own; the comparing process runs both and prints the window's against the link's.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flood {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start);

// `message` as a driver frame: the header the driver link reads, then the compact JSON body.
QByteArray driverFrame(const QJsonObject& message);

// Stands in for the driver service on a port of its own: `serve` runs on the service's thread once the first
// client has connected, and the connection stays open until the service is destroyed.
class DriverService
{
public:
    explicit DriverService(std::function<void()> serve);
    ~DriverService();

    quint16 port() const { return listeningPort; }
    void startFlood() { floodRequested = true; }

    // For `serve`:
    bool send(const QByteArray& bytes);
    // Returns once the flood is started or the service is stopping.
    void waitForFloodStart();
    bool stopping() const { return stopRequested; }

private:
    void run();

    const std::function<void()> serve;
    int listener = -1;
    int peer = -1;
    quint16 listeningPort = 0;
    std::atomic<bool> floodRequested{false};
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};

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
    void start();
    void stop();
    void reset();
    // Prints the lateness recorded since the last reset, as seen in `phase`.
    Lateness report(const char* phase);

private:
    void record(double ms);

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<double> delays;
};

// Runs the event loop, calling `sample` every 20 ms, until it quits; after `deadlineSeconds` it prints
// "<missed> within <deadlineSeconds> s" and returns 1.
int sampleUntilQuit(const std::function<void()>& sample, int deadlineSeconds, const char* missed);

// Hands a subject's figures to the comparing process, on one line of its output.
void printFigures(const std::vector<double>& figures);

// Runs `subject` in a fresh process of this program with `arguments`, passes its report on and reads back its
// `count` figures.
bool runInChild(const char* subject, const QStringList& arguments, int timeoutSeconds, std::size_t count,
                std::vector<double>& figures);

void printRatio(const char* what, double window, double link, const char* unit);

// `--subject=link` or `--subject=window` in a subject's process, then the arguments that shape the flood.
struct Arguments
{
    std::string subject; // empty in the comparing process
    std::vector<const char*> values;

    int number(std::size_t index, int fallback) const;
    std::string word(std::size_t index, const char* fallback) const;
};

// Reads the command line, exiting with 2 when the subject is neither `link` nor `window`, and has Qt draw
// offscreen unless QT_QPA_PLATFORM names a platform.
Arguments startUp(int argc, char** argv);

} // namespace flood
