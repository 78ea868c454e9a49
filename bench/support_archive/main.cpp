// Times SupportThread over 200 MiB of driver log text against `zip -r -6` of the same files, in the same run.
#include "GUI.h"
#include "SupportThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 totalLogBytes = 200ll << 20;
constexpr int logFiles = 8;
constexpr int rounds = 3;

// Lines shaped like the driver's own log: time, thread, level, component and a message, with APDU dumps.
QByteArray logLine(QRandomGenerator& random, qint64 lineNumber)
{
    static const char* const components[] = {"wsTransport", "reader", "discoveryServer", "wsServer", "pcsc"};
    static const char* const levels[] = {"I", "I", "I", "D", "D", "W", "E"};
    // Each message takes two numbers.
    static const char* const messages[] = {
        "state working, readers 1, session %1, queue %2",
        "connect to wss://cloud.example.com/api/v2/driver/ws?id=%1 attempt %2",
        "send frame id %1 length %2",
        "recv reply id %1 status ok in %2 ms",
        "card present in slot %1, ATR 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A, %2 ms",
        "reconnect in 3000 ms after error %1 (%2)",
    };
    const qint64 ms = lineNumber * 37;
    QByteArray line = QStringLiteral("2026.12.14 %1:%2:%3.%4 [%5] %6 %7: ")
                          .arg(ms / 3600000 % 24, 2, 10, QLatin1Char('0'))
                          .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                          .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                          .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                          .arg(0x7f3a00 + random.bounded(8), 0, 16)
                          .arg(QLatin1String(levels[random.bounded(7)]))
                          .arg(QLatin1String(components[random.bounded(5)]))
                          .toLatin1();
    if (random.bounded(4) == 0) {
        line += "APDU >";
        const int length = 5 + random.bounded(40);
        for (int i = 0; i < length; ++i)
            line += ' ' + QByteArray::number(random.bounded(256), 16).rightJustified(2, '0').toUpper();
    } else {
        line += QString::fromLatin1(messages[random.bounded(6)])
                    .arg(random.bounded(100000))
                    .arg(random.bounded(5000))
                    .toLatin1();
    }
    return line + '\n';
}

bool writeLogs(const QString& folder)
{
    QRandomGenerator random(2026);
    qint64 lineNumber = 0;
    for (int i = 0; i < logFiles; ++i) {
        QFile file(folder + QStringLiteral("/driver_%1.log").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray chunk;
        for (qint64 written = 0; written < totalLogBytes / logFiles;) {
            chunk += logLine(random, lineNumber++);
            if (chunk.size() >= (1 << 20)) {
                written += file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    QTemporaryDir root;
    if (zip.isEmpty() || !root.isValid()) {
        std::fprintf(stderr, "needs the zip program and a temporary folder\n");
        return 1;
    }
    const QString profile = root.filePath(QStringLiteral("profile"));
    const QString logs = root.filePath(QStringLiteral("logs"));
    QDir().mkpath(profile);
    QDir().mkpath(logs);
    if (!writeLogs(logs)) {
        std::fprintf(stderr, "cannot write the log files\n");
        return 1;
    }

    GUI gui; // the icons are only handed on with a failure; none are needed here
    std::vector<double> ours;
    std::vector<double> baseline;
    qint64 oursSize = 0;
    qint64 baselineSize = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString output = root.filePath(QStringLiteral("support.zip"));
        QElapsedTimer timer;
        timer.start();
        SupportThread thread(gui, profile, logs, output);
        bool written = false;
        QString failure;
        QObject::connect(&thread, &SupportThread::success, [&written] { written = true; });
        QObject::connect(&thread, &SupportThread::showMessage,
                         [&failure](const QString&, const QString& detail, QIcon*) { failure = detail; });
        thread.start(QThread::InheritPriority);
        thread.wait();
        if (!written) {
            std::fprintf(stderr, "support archive failed: %s\n", qPrintable(failure));
            return 1;
        }
        ours.push_back(timer.nsecsElapsed() / 1e9);
        oursSize = QFileInfo(output).size();
        QFile::remove(output);

        const QString zipOutput = root.filePath(QStringLiteral("zip.zip"));
        QProcess process;
        process.setWorkingDirectory(root.path());
        timer.start();
        process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-6"), zipOutput,
                            QStringLiteral("logs")});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "zip failed\n");
            return 1;
        }
        baseline.push_back(timer.nsecsElapsed() / 1e9);
        baselineSize = QFileInfo(zipOutput).size();
        QFile::remove(zipOutput);
    }

    const double oursTime = median(ours);
    const double baselineTime = median(baseline);
    std::printf("support archive of %lld MiB in %d log files, median of %d rounds\n", totalLogBytes >> 20,
                logFiles, rounds);
    std::printf("  SupportThread archive: %.2f s, %lld bytes\n", oursTime, oursSize);
    std::printf("  zip -r -6 (baseline):  %.2f s, %lld bytes\n", baselineTime, baselineSize);
    std::printf("  time ratio: %.2fx zip (target <= 1.30x)\n", oursTime / baselineTime);
    return 0;
}
