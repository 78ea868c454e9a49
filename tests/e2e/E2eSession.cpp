/*
 * Runs the processes of an end-to-end test and watches them without an event loop. start keeps
 * each QProcess in processes through a unique_ptr, so the pointers handed out stay valid until the
 * destructor stops them in reverse order; environment and toolEnvironment point every child at
 * this session's display and owner-only runtime folder. startDisplay has to succeed first, because
 * every X tool reads display. All waiting is polling: output and errors pile a process's text up
 * in written, waitUntil tests a condition against it and reports processes that ended, and window
 * queries run xdotool, xprop or xwininfo once per attempt.
 */
#include "E2eSession.h"

#include "PrivateNetwork.h"
#include "ProcessEnd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Set by enterPrivateNetwork, read by privateNetwork and unavailableReason.
bool isolated = false;

} // namespace

bool E2eSession::enterPrivateNetwork()
{
    // The leading :: calls the free function from PrivateNetwork.h, not this member.
    isolated = ::enterPrivateNetwork();
    return isolated;
}

bool E2eSession::privateNetwork()
{
    return isolated;
}

// Each step runs only if the one before succeeded, so a false result can leave the process in a
// new mount namespace without the tmpfs, which is mounted nosuid and nodev with the caller's
// options.
bool E2eSession::coverWithEmptyFolder(const QString& path, const QString& mountOptions)
{
    // Private first, so that the tmpfs is not propagated to the machine's own mount namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   mountOptions.toLatin1().constData()) == 0;
}

// An empty result means the session can run; isolation is checked first, then each tool in turn,
// and the first missing one is named.
QString E2eSession::unavailableReason()
{
    if (!isolated)
        return QStringLiteral(
            "no private network namespace (neither root nor user namespaces allowed): port 8515 cannot "
            "be given to this test alone");
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    return QString();
}

// Limits the runtime folder to its owner, the mode programs expect of XDG_RUNTIME_DIR.
E2eSession::E2eSession()
{
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

E2eSession::~E2eSession()
{
    // Stop in reverse order of start: the panel before the driver and the tray, the display last.
    for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        // A process still running 5 seconds after terminate is killed.
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

QProcessEnvironment E2eSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited QT_QPA_PLATFORM is removed so the platform comes from Qt's default with the
    // DISPLAY set below.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    return env;
}

QProcessEnvironment E2eSession::toolEnvironment() const
{
    QProcessEnvironment env = environment();
    // A fixed UTF-8 locale keeps the tools' output in one known form for parsing.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

QProcess* E2eSession::start(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& env)
{
    // A process that fails to start stays in the list, skipped later by the destructor, and
    // nullptr is returned.
    processes.push_back(std::make_unique<QProcess>());
    QProcess* process = processes.back().get();
    process->setProcessEnvironment(env);
    process->start(program, arguments);
    return process->waitForStarted(Unbounded) ? process : nullptr;
}

bool E2eSession::startDisplay()
{
    // Xvfb's own choice of a free display number looks at sockets, which a private network namespace does not
    // share, so parallel tests would pick the same number and clash over its lock and keymap files. An
    // explicit number makes Xvfb honour the lock file: on a clash it exits and the next number is tried. With
    // -displayfd it writes the number once it is ready.
    const int first = 100 + static_cast<int>(::getpid() % 500);
    for (int number = first; number < first + 50; ++number) {
        QProcess* xvfb =
            start(QStringLiteral("Xvfb"),
                  {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                   QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                  toolEnvironment());
        if (!xvfb)
            return false;
        QByteArray written;
        // Reads until Xvfb writes the line with its number or no more output comes.
        while (!written.contains('\n') && xvfb->waitForReadyRead(Unbounded))
            written += xvfb->readAllStandardOutput();
        if (written.contains('\n')) {
            display = QStringLiteral(":%1").arg(number);
            return true;
        }
        // Still running without announcing itself is a real failure; having exited means the
        // number was taken, so the next one is tried.
        if (xvfb->state() != QProcess::NotRunning) {
            std::fprintf(stderr, "Xvfb: %s\n", xvfb->readAllStandardError().constData());
            return false;
        }
    }
    return false;
}

bool E2eSession::startTray()
{
    // Now and then (on a busy machine) trayer spins before it opens the
    // display; another one then starts normally.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess* tray = start(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")},
                               toolEnvironment());
        if (!tray)
            return false;
        // The pause between two looks is a wait for trayer's end, which Qt notices only in such a wait.
        QDeadlineTimer deadline(10000);
        // Each attempt polls up to 10 seconds for trayer's panel window and stops early if trayer
        // exits.
        while (!deadline.hasExpired() && tray->state() == QProcess::Running) {
            if (x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                    .contains(QLatin1String("(\"panel\" \"trayer\")")))
                return true;
            tray->waitForFinished(50);
        }
        std::fprintf(stderr, "trayer did not show its panel (%s): %s\n",
                     tray->state() == QProcess::Running ? "still running"
                                                        : howItEnded(*tray).toLocal8Bit().constData(),
                     tray->readAllStandardError().constData());
        // A failed trayer is killed so it does not linger beside the next one.
        tray->kill();
        tray->waitForFinished(5000);
    }
    return false;
}

bool E2eSession::startDriverSim(const QStringList& arguments)
{
    // Ready only once the simulator says on standard error that it listens; waitUntil fails early
    // if it ends first.
    driverSim = start(QStringLiteral(DRIVER_SIM), arguments, toolEnvironment());
    return driverSim &&
           waitUntil(
               QStringLiteral("\"listening on port\" on its standard error"), {driverSim},
               [this] { return errors(driverSim).contains(QLatin1String("listening on port")); }, Unbounded);
}

QProcess* E2eSession::startPanel(const QStringList& arguments, Locale locale)
{
    QProcessEnvironment env = environment();
    // Unset removes LANG and every LC_ variable; keys() returns a copy, so removals do not disturb
    // the loop.
    if (locale == Locale::Unset)
        for (const QString& name : env.keys())
            if (name == QLatin1String("LANG") || name.startsWith(QLatin1String("LC_")))
                env.remove(name);
    // The panel gets environment(), not toolEnvironment(), so it keeps the runner's locale unless
    // told otherwise.
    return start(QStringLiteral(TAVRIN_MANAGER), arguments, env);
}

int E2eSession::runPanel(const QStringList& arguments)
{
    QProcess* panel = startPanel(arguments);
    // -1 covers a failed start, no end, or a crash.
    if (!panel || !panel->waitForFinished(Unbounded) || panel->exitStatus() != QProcess::NormalExit)
        return -1;
    return panel->exitCode();
}

void E2eSession::driverControl(const QByteArray& line)
{
    // Each command is one newline-ended line on the simulator's standard input.
    driverSim->write(line + '\n');
    driverSim->waitForBytesWritten(5000);
}

QString E2eSession::output(QProcess* process)
{
    // waitForReadyRead in waitUntil waits on the current read channel, which this sets to standard
    // output.
    process->setReadChannel(QProcess::StandardOutput);
    // readAllStandardOutput drains only new bytes, so written keeps the whole history and each
    // call returns everything so far.
    written[process].output += QString::fromUtf8(process->readAllStandardOutput());
    return written[process].output;
}

QString E2eSession::errors(QProcess* process)
{
    written[process].errors += QString::fromUtf8(process->readAllStandardError());
    return written[process].errors;
}

bool E2eSession::waitUntil(const QString& awaited, std::initializer_list<QProcess*> watched,
                           const std::function<bool()>& holds, int timeoutMs,
                           const std::function<void()>& step)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Without an event loop Qt notices an end only in one of its waits. From then on, all that the
        // process wrote is at hand, so `holds` looks at everything before the end counts.
        std::vector<QProcess*> ended;
        // Ends are collected before holds is asked, so a process that wrote the awaited text and
        // then exited still counts as success.
        for (QProcess* process : watched)
            if (process->state() == QProcess::NotRunning || process->waitForFinished(0))
                ended.push_back(process);
        if (holds())
            return true;
        for (QProcess* process : ended)
            failEnded(process, awaited);
        // holds is tested at least once, even with a timeout of 0.
        if (!ended.empty() || deadline.hasExpired())
            return false;
        // A caller's step replaces the default pause of up to 100 ms for output of the first
        // watched process.
        if (step)
            step();
        else
            (*watched.begin())->waitForReadyRead(100);
    }
}

void E2eSession::failEnded(QProcess* process, const QString& awaited)
{
    output(process);
    errors(process);
    Written& text = written[process];
    // Returns only text after what an earlier report printed, then moves the marker to the end, so
    // repeated reports do not repeat output.
    const auto notShown = [](const QString& all, int& shown) {
        const QString rest = all.mid(shown);
        shown = all.size();
        return (rest.isEmpty() ? QStringLiteral(" nothing") : QLatin1Char('\n') + rest).toStdString();
    };
    ADD_FAILURE() << howItEnded(*process).toStdString() << " while the test waited for "
                  << awaited.toStdString()
                  << "\nIts standard output not shown before:" << notShown(text.output, text.outputShown)
                  << "\nIts standard error not shown before:" << notShown(text.errors, text.errorsShown)
                  << "\nThe last screenshot: "
                  << (lastScreenshot.isEmpty() ? std::string("none") : lastScreenshot.toStdString());
}

bool E2eSession::waitForOutput(QProcess* process, const QString& text, int timeoutMs, int occurrences)
{
    // count looks at all output since the start, so a caller that has seen 2 occurrences passes 3
    // to wait for a new one.
    const QString awaited = QStringLiteral("\"%1\" in its standard output").arg(text) +
                            (occurrences > 1 ? QStringLiteral(" %1 times").arg(occurrences) : QString());
    return waitUntil(
        awaited, {process}, [&] { return output(process).count(text) >= occurrences; }, timeoutMs);
}

QString E2eSession::x11Tool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.start(program, arguments);
    const bool finished = tool.waitForFinished(Unbounded);
    // exitCode is -1 when the tool did not finish; standard error is dropped and standard output
    // returned even on failure.
    if (exitCode)
        *exitCode = finished ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QStringList E2eSession::visibleWindows(const QString& title)
{
    // By _NET_WM_NAME, which a Qt program sets in UTF-8 in any locale: xdotool matches names on WM_NAME,
    // which a program without a UTF-8 locale sets to its title's bytes taken for Latin-1.
    QStringList found;
    const QString expected = QStringLiteral("_NET_WM_NAME = \"%1\"").arg(title);
    // The name regex . matches any visible window with a non-empty name; xprop's line must then
    // equal the expected text exactly.
    const QStringList named =
        x11Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral(".")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : named)
        if (x11Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("-notype"),
                                              QStringLiteral("_NET_WM_NAME")})
                .trimmed() == expected)
            found << window;
    return found;
}

bool E2eSession::waitForVisibleWindow(const QString& title, bool visible, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // True once presence matches visible, so false waits for the window to go; a timeout of 0
        // checks once.
        if (visibleWindows(title).isEmpty() != visible)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

QString E2eSession::visibleWindow(const QString& title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList found = visibleWindows(title);
        if (!found.isEmpty())
            return found.first();
        if (deadline.hasExpired())
            return QString();
        QThread::msleep(50);
    }
}

QString E2eSession::topLevelWindow(const QString& title, const QString& windowClass, int timeoutMs)
{
    // xwininfo shows the title in quotes and the class twice.
    const QString text = QStringLiteral("\"%1\": (\"%2\" \"%2\")").arg(title, windowClass);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList lines =
            x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
                .split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (!line.contains(text))
                continue;
            // The first field of the line is the window id, and only a mapped, viewable window
            // counts.
            const QString window = line.trimmed().section(QLatin1Char(' '), 0, 0);
            if (x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
                    .contains(QLatin1String("Map State: IsViewable")))
                return window;
        }
        if (deadline.hasExpired())
            return QString();
        QThread::msleep(50);
    }
}

bool E2eSession::waitForTrayIcon(const QString& windowClass, int timeoutMs)
{
    return !trayIconWindow(windowClass, timeoutMs).isEmpty();
}

QString E2eSession::trayIconWindow(const QString& windowClass, int timeoutMs)
{
    // The tray embeds the icon's window into its panel: look for it below the panel in the window tree.
    const QString classText = QStringLiteral("(\"%1\" \"%1\")").arg(windowClass);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList lines =
            x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                .split(QLatin1Char('\n'));
        int panelIndent = -1;
        for (const QString& line : lines) {
            // The indent is the column of the first non-space character; deeper lines are children
            // in xwininfo's tree.
            const int indent = static_cast<int>(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
            if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
                panelIndent = indent;
                continue;
            }
            // A line no deeper than the panel line ends the panel's subtree.
            if (panelIndent >= 0 && indent <= panelIndent)
                panelIndent = -1;
            // Any descendant of the panel carrying the class text is the embedded icon.
            if (panelIndent >= 0 && line.contains(classText))
                return line.trimmed().section(QLatin1Char(' '), 0, 0);
        }
        if (deadline.hasExpired())
            return QString();
        QThread::msleep(100);
    }
}

bool E2eSession::clickInWindow(const QString& title, int x, int y, int button)
{
    // The window must be visible already; coordinates are relative to it, and success is xdotool's
    // exit code.
    const QString window = visibleWindow(title, 0);
    if (window.isEmpty())
        return false;
    int exitCode = -1;
    x11Tool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
             QString::number(y), QStringLiteral("click"), QString::number(button)},
            &exitCode);
    return exitCode == 0;
}

bool E2eSession::keysToWindow(const QString& windowId, const QStringList& xdotoolArguments)
{
    // There is no window manager: focus the window directly, then type into it.
    int exitCode = -1;
    x11Tool(QStringLiteral("xdotool"),
            QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId} + xdotoolArguments,
            &exitCode);
    return exitCode == 0;
}

QImage E2eSession::capture(const QString& windowId)
{
    const QString path = QDir(runtime.path()).filePath(QStringLiteral("capture.png"));
    // Removing the old file makes a failed import give a null image, not a stale one.
    QFile::remove(path);
    x11Tool(QStringLiteral("import"), {QStringLiteral("-window"), windowId, path});
    return QImage(path);
}

QImage E2eSession::windowIcon(const QString& windowId)
{
    // Width, height, then one ARGB value per pixel.
    const QString text = x11Tool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), windowId, QStringLiteral("-notype"),
                                  QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                                  QStringLiteral("=$0+"), QStringLiteral("_NET_WM_ICON")});
    // After '=' come comma-separated values; a 16 x 16 icon needs at least 2 + 256 = 258, and only
    // the first icon is read.
    const QStringList values = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    const int width = values.value(0).trimmed().toInt();
    const int height = values.value(1).trimmed().toInt();
    if (width <= 0 || height <= 0 || values.size() < 2 + width * height)
        return QImage();
    QImage icon(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            icon.setPixel(x, y, values[2 + y * width + x].trimmed().toUInt());
    return icon;
}

QString E2eSession::saveScreenshot(const QString& name)
{
    // A picture for a person to look at; only where ImageMagick's import is at hand.
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        return QString();
    // Screenshots go to a folder under the current working directory.
    QDir().mkpath(QStringLiteral("screenshots"));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("screenshots/%1.png").arg(name));
    int exitCode = -1;
    x11Tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, &exitCode);
    if (exitCode != 0)
        return QString();
    // Only a saved picture is remembered, for failEnded to name.
    lastScreenshot = path;
    return path;
}
