// Times SupportThread over 200 MiB of driver log text against `zip -r -6` of the same files, in the same run.
// With "clashes": times archiving 5 000 one-line logs whose names code page 866 cannot hold, 5 000 whose
// names are all alike once their bytes that are not UTF-8 are written out as %XX, and 5 000 with plain names.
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
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The 200 MiB is split evenly over logFiles files, so each file gets a 25 MiB share (209 715 200 /
// 8 = 26 214 400 bytes).
constexpr qint64 totalLogBytes = 200ll << 20;
constexpr int logFiles = 8;
// Each timing is taken this many times and only the median is printed; with 3 rounds that is the
// middle one.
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
    // On average one line in four is an APDU dump. The others fill a random message with two
    // random numbers.
    if (random.bounded(4) == 0) {
        line += "APDU >";
        const int length = 5 + random.bounded(40);
        // Each dump has 5 to 44 random bytes, written as two-digit upper-case hex, so 7 becomes
        // "07".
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
    // The fixed seed makes every run write the same content.
    QRandomGenerator random(2026);
    // lineNumber keeps counting across files, so timestamps keep rising from one file to the next.
    qint64 lineNumber = 0;
    for (int i = 0; i < logFiles; ++i) {
        QFile file(folder + QStringLiteral("/driver_%1.log").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray chunk;
        // written only grows when a chunk of at least 1 MiB is flushed, so each file ends slightly
        // over its 25 MiB share.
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

// Takes a copy and sorts it. For an even count it returns the upper of the two middle values.
// Callers always pass rounds values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The number of files written for each name case in the clashes mode.
constexpr int clashingLogs = 5000;

QByteArray plainName(int index)
{
    return "driver_" + QByteArray::number(index) + ".log";
}

// Two CJK characters each: code page 866 has none of them.
QByteArray cjkName(int index)
{
    // The first character takes index / 100 (0 to 49) and the second index % 100 (0 to 99), so all
    // 5 000 names differ; index 123 gives U+4E01 U+4E17.
    return (QString(QChar(0x4E00 + index / 100)) + QChar(0x4E00 + index % 100) + QStringLiteral(".log"))
        .toUtf8();
}

// 13 places that each hold either the byte FF or the text "%FF": every one of the 8 192 names reads alike.
QByteArray escapedAlikeName(int index)
{
    QByteArray name;
    // Bit b of the index chooses "%FF" or a raw FF byte at place b; index 5 (binary 101) starts
    // "%FF", FF, "%FF". 13 bits give 8 192 distinct names, enough for 5 000.
    for (int bit = 0; bit < 13; ++bit)
        name += (index >> bit & 1) ? QByteArray("%FF") : QByteArray("\xff");
    return name + ".log";
}

bool writeNamedLogs(const QString& folder, QByteArray (*name)(int))
{
    for (int i = 0; i < clashingLogs; ++i) {
        // Uses a raw open on the name's bytes because the names need not be valid UTF-8. O_EXCL
        // makes any duplicate name fail the write instead of reusing a file.
        const int file = ::open((QFile::encodeName(folder) + '/' + name(i)).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, "line\n", 5) != 5)
            return false;
        ::close(file);
    }
    return true;
}

// Returns the seconds SupportThread takes for the folder, or a negative number if it fails.
double timeArchive(GUI& gui, const QString& profile, const QString& logs, const QString& output)
{
    // The timer also covers constructing the thread, not only its run.
    QElapsedTimer timer;
    timer.start();
    SupportThread thread(gui, profile, logs, output);
    bool written = false;
    QString failure;
    // written only becomes true through the success signal; without it the round counts as failed,
    // and the last showMessage detail is printed.
    QObject::connect(&thread, &SupportThread::success, [&written] { written = true; });
    QObject::connect(&thread, &SupportThread::showMessage,
                     [&failure](const QString&, const QString& detail, QIcon*) { failure = detail; });
    // start followed by wait runs the archive on its own thread but blocks here until it ends.
    thread.start(QThread::InheritPriority);
    thread.wait();
    if (!written) {
        std::fprintf(stderr, "support archive failed: %s\n", qPrintable(failure));
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

int benchClashes(const QTemporaryDir& root)
{
    GUI gui;
    const QString profile = root.filePath(QStringLiteral("profile"));
    QDir().mkpath(profile);
    const struct
    {
        const char* what;
        QByteArray (*name)(int);
    } cases[] = {{"names code page 866 cannot hold", cjkName},
                 {"names alike once escaped", escapedAlikeName},
                 {"plain names (reference)", plainName}};
    for (const auto& clash : cases) {
        // Each case gets its own folder named after its description, so the three sets of names
        // never mix.
        const QString logs = root.filePath(QString::fromLatin1(clash.what));
        QDir().mkpath(logs);
        if (!writeNamedLogs(logs, clash.name)) {
            std::fprintf(stderr, "cannot write the log files\n");
            return 1;
        }
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            // The archive is removed after every round, so each round starts with no archive at
            // that path.
            const QString output = root.filePath(QStringLiteral("support.zip"));
            times.push_back(timeArchive(gui, profile, logs, output));
            QFile::remove(output);
            // A failed round ends the whole run with exit code 1; the output has already been
            // removed by then.
            if (times.back() < 0)
                return 1;
        }
        std::printf("  %d logs, %s: %.3f s (median of %d)\n", clashingLogs, clash.what, median(times),
                    rounds);
        // Removed by their bytes: Qt's removal of the folder skips names that are not UTF-8.
        for (int i = 0; i < clashingLogs; ++i)
            ::unlink((QFile::encodeName(logs) + '/' + clash.name(i)).constData());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    QTemporaryDir root;
    // The clashes mode needs only the temporary folder, so it is checked before the zip program is
    // required.
    if (argc > 1 && std::strcmp(argv[1], "clashes") == 0)
        return root.isValid() ? benchClashes(root) : 1;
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
    // Each round times SupportThread and then zip over the same files, so both medians come from
    // the same run.
    for (int round = 0; round < rounds; ++round) {
        const QString output = root.filePath(QStringLiteral("support.zip"));
        ours.push_back(timeArchive(gui, profile, logs, output));
        if (ours.back() < 0)
            return 1;
        // Only the last round's archive size is kept for the report.
        oursSize = QFileInfo(output).size();
        QFile::remove(output);

        const QString zipOutput = root.filePath(QStringLiteral("zip.zip"));
        QProcess process;
        // zip runs from the temporary root with the relative folder "logs", so its entries start
        // with logs/. -q keeps it quiet, -r recurses and -6 sets the compression level.
        process.setWorkingDirectory(root.path());
        QElapsedTimer timer;
        timer.start();
        process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-6"), zipOutput,
                            QStringLiteral("logs")});
        // waitForFinished(-1) has no timeout; a crash or a nonzero exit code fails the run.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "zip failed\n");
            return 1;
        }
        // zip's time includes starting its process.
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
    // The target is only printed, never checked: the program returns 0 whatever the ratio, for
    // example 2.6 s against 2.0 s gives 1.30x.
    std::printf("  time ratio: %.2fx zip (target <= 1.30x)\n", oursTime / baselineTime);
    return 0;
}
