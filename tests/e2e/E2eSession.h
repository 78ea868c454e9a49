// E2eSession: an Xvfb display with a tray, the simulated driver and the control panel, stopped at the end.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

class E2eSession
{
public:
    // The time-out of a wait on work whose length depends on the machine and its load (a program starting, a
    // tool at work, a save): none of the test's own, ctest's per-test timeout ends a wait that never ends. A
    // bound of its own is left only to waits for a running program's answer to one event.
    static constexpr int Unbounded = -1;

    E2eSession();
    ~E2eSession();

    // Moves the process into a new network namespace with its loopback up (through a user namespace of its
    // own when not root, which also lets it make the mount namespace below); false when that is not allowed.
    static bool enterPrivateNetwork();
    static bool privateNetwork();
    // Gives this process and what it starts from now on an empty folder of their own at `path` (a tmpfs in a
    // private mount namespace), for folders that the control panel fixes; false when that is not allowed.
    static bool coverWithEmptyFolder(const QString& path,
                                     const QString& mountOptions = QStringLiteral("mode=0755"));
    // Why the session cannot run here, or empty.
    static QString unavailableReason();

    bool startDisplay();
    bool startTray();
    bool startDriverSim(const QStringList& arguments = {});
    // Starts the control panel with the test's own locale; with `Locale::Unset`, with no LANG or LC_* at all.
    enum class Locale
    {
        Inherited,
        Unset
    };
    QProcess* startPanel(const QStringList& arguments, Locale locale = Locale::Inherited);
    // Runs the control panel to its end; its exit code, or -1 when it did not start or crashed.
    int runPanel(const QStringList& arguments);

    void driverControl(const QByteArray& line);
    // The simulated driver; its standard output holds one JSON line per command it received.
    QProcess* driverSimProcess() const { return driverSim; }
    // Polls until `holds` does (true), the time-out passes or one of the `watched` processes has ended
    // (false). What the test waited for, `awaited`, can then no longer come: the test fails with how the
    // process ended, what it wrote that no such failure has shown yet, and the last screenshot saved. Between
    // two looks `step` runs; by default it waits up to 100 ms for output of the first watched process.
    bool waitUntil(const QString& awaited, std::initializer_list<QProcess*> watched,
                   const std::function<bool()>& holds, int timeoutMs, const std::function<void()>& step = {});
    // Waits until the process has written a line holding `text` to standard output; false when the time-out
    // passed or the process ended first (which fails the test).
    bool waitForOutput(QProcess* process, const QString& text, int timeoutMs = 15000, int occurrences = 1);
    // What the process has written to standard output and to standard error so far.
    QString output(QProcess* process);
    QString errors(QProcess* process);

    // Runs an X tool on the display to its end and returns its standard output.
    QString x11Tool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);
    // The ids of the visible windows with exactly that title.
    QStringList visibleWindows(const QString& title);
    bool waitForVisibleWindow(const QString& title, bool visible, int timeoutMs = 10000);
    // The id of the visible window with exactly that title, waiting for it; empty when none came.
    QString visibleWindow(const QString& title, int timeoutMs = 10000);
    // The id of a visible top-level window with that title and class, waiting for it (xdotool does not find a
    // window whose title is the program's name); empty when none came.
    QString topLevelWindow(const QString& title, const QString& windowClass, int timeoutMs = 10000);
    bool waitForTrayIcon(const QString& windowClass, int timeoutMs = 10000);
    // The id of the icon window that the tray embedded for that window class, waiting for it; empty when
    // none.
    QString trayIconWindow(const QString& windowClass, int timeoutMs = 10000);
    // Clicks at a position inside the visible window with that title; false when there is no such window.
    bool clickInWindow(const QString& title, int x, int y, int button = 1);
    // Gives the window the keyboard focus and sends it xdotool's "key" or "type" arguments.
    bool keysToWindow(const QString& windowId, const QStringList& xdotoolArguments);
    // What the window shows now, as the X server has it.
    QImage capture(const QString& windowId);
    // The first picture of the window's icon property (_NET_WM_ICON); null when it has none.
    QImage windowIcon(const QString& windowId);
    // Saves the screen as screenshots/NAME.png in the working folder; the file's path, or empty when it could
    // not.
    QString saveScreenshot(const QString& name);

    QString runtimeDir() const { return runtime.path(); }
    // What the tools that the tests start run with: the session's display and a UTF-8 locale whatever the
    // test's own is, so that they read and print the window titles and texts as UTF-8.
    QProcessEnvironment toolEnvironment() const;

private:
    QProcess* start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);
    QProcessEnvironment environment() const;
    void failEnded(QProcess* process, const QString& awaited);

    struct Written
    {
        QString output;
        QString errors;
        // How much of each a failure has shown.
        int outputShown = 0;
        int errorsShown = 0;
    };

    QTemporaryDir runtime;
    QString display;
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* driverSim = nullptr;
    std::map<QProcess*, Written> written;
    QString lastScreenshot;
};
