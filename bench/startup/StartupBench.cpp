// Start-up benchmark: time from process start to the main window mapped on the X display, resident memory
// after 2 s of idling and CPU time over 6 s of idling, for TavrinManager (linked to driver-sim) against a
// bare Qt Widgets program with a window and a tray icon. The panel turns off Qt's X11 OpenGL integration, so
// the baseline of the targets is the bare program without it too; the bare program with it is printed
// beside. Runs its own Xvfb, trayer and driver-sim in a private network namespace, so that the control
// panel's fixed port 8515 is its own. Prints medians and ratios.
#include "PrivateNetwork.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample
{
    double startMs = 0;
    double rssMiB = 0;
    double idleCpuMs = 0;
};

pid_t spawn(const std::vector<std::string>& command, int stdoutFd = -1)
{
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devNull = ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : devNull, 1);
    posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(devNull);
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string windowName(xcb_connection_t* connection, xcb_window_t window)
{
    const char* atomName = "_NET_WM_NAME";
    auto* atomReply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(atomName)), atomName),
        nullptr);
    std::string name;
    for (xcb_atom_t atom : {atomReply ? atomReply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE),
                            static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply && xcb_get_property_value_length(reply) > 0)
            name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
        if (!name.empty())
            break;
    }
    free(atomReply);
    return name;
}

// Waits for a top-level window with the given title to be mapped; false after 20 s.
bool waitForWindow(xcb_connection_t* connection, const std::string& title)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        bool found = false;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            found = windowName(connection, reinterpret_cast<xcb_map_notify_event_t*>(event)->window) == title;
        free(event);
        if (found)
            return true;
    }
    return false;
}

long readStatusKiB(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// CPU time of all the process's threads, from the scheduler's nanosecond counters.
double cpuMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            double runtime = 0;
            if (schedstat >> runtime)
                ns += runtime;
        }
        ::closedir(dir);
    }
    return ns / 1e6;
}

Sample measure(xcb_connection_t* connection, const std::vector<std::string>& command,
               const std::string& title)
{
    Sample sample;
    const auto start = Clock::now();
    const pid_t pid = spawn(command);
    if (!waitForWindow(connection, title)) {
        std::fprintf(stderr, "no window \"%s\" from %s\n", title.c_str(), command[0].c_str());
        stop(pid);
        std::exit(1);
    }
    sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sample.rssMiB = static_cast<double>(readStatusKiB(pid, "VmRSS:")) / 1024.0;
    const double before = cpuMs(pid);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    sample.idleCpuMs = cpuMs(pid) - before;
    stop(pid);
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of each figure on its own.
Sample medians(const std::vector<Sample>& samples)
{
    const auto of = [&](double Sample::*figure) {
        std::vector<double> values;
        for (const Sample& sample : samples)
            values.push_back(sample.*figure);
        return median(values);
    };
    return Sample{of(&Sample::startMs), of(&Sample::rssMiB), of(&Sample::idleCpuMs)};
}

} // namespace

int main(int argc, char** argv)
{
    // startup_bench [RUNS] [--no-driver]: without the driver the panel retries its link every 3 s while idle.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool withDriver = !(argc > 2 && std::strcmp(argv[2], "--no-driver") == 0);
    if (!enterPrivateNetwork()) {
        std::fprintf(stderr,
                     "no private network namespace (neither root nor user namespaces allowed): the panel "
                     "would dial whatever listens on port 8515\n");
        return 1;
    }

    char runtimeTemplate[] = "/tmp/startup-bench-XXXXXX";
    const std::string runtime = ::mkdtemp(runtimeTemplate);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");

    // An explicit display number, so that Xvfb honours the lock files of servers in other network namespaces;
    // on a clash it exits and the next number is tried.
    pid_t xvfb = -1;
    std::string display;
    for (int candidate = 600 + ::getpid() % 300; display.empty() && candidate < 1000; ++candidate) {
        int displayPipe[2];
        if (::pipe(displayPipe) != 0)
            return 1;
        xvfb = spawn({"Xvfb", ":" + std::to_string(candidate), "-displayfd", "1", "-screen", "0",
                      "1024x768x24", "-nolisten", "tcp"},
                     displayPipe[1]);
        ::close(displayPipe[1]);
        char number[16] = {};
        if (::read(displayPipe[0], number, sizeof number - 1) > 0)
            display = ":" + std::to_string(candidate);
        else
            ::waitpid(xvfb, nullptr, 0);
        ::close(displayPipe[0]);
    }
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);

    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"});
    const pid_t driver = withDriver ? spawn({DRIVER_SIM, "--no-stdin"}) : -1;
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<Sample> panel, bare, bareWithGl;
    for (int run = 0; run < runs; ++run) {
        // The panel turns off the X server's OpenGL integration (unless set); the same for the fair baseline.
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        bare.push_back(measure(connection, {BARE_WINDOW}, "Bare window"));
        ::unsetenv("QT_XCB_GL_INTEGRATION");
        bareWithGl.push_back(measure(connection, {BARE_WINDOW}, "Bare window"));
        panel.push_back(measure(connection, {TAVRIN_MANAGER}, "Панель управления Orvanta"));
        std::printf(
            "run %d: start %.1f ms vs %.1f ms (%.1f ms with OpenGL), RSS %.1f MiB vs %.1f MiB (%.1f MiB), "
            "idle CPU %.1f ms vs %.1f ms (%.1f ms)\n",
            run + 1, panel.back().startMs, bare.back().startMs, bareWithGl.back().startMs,
            panel.back().rssMiB, bare.back().rssMiB, bareWithGl.back().rssMiB, panel.back().idleCpuMs,
            bare.back().idleCpuMs, bareWithGl.back().idleCpuMs);
    }

    const Sample p = medians(panel);
    const Sample b = medians(bare);
    const Sample g = medians(bareWithGl);
    std::printf(
        "\nmedians over %d runs: TavrinManager%s against the bare Qt Widgets window with a tray icon, "
        "both without Qt's X11 OpenGL integration\n",
        runs, driver > 0 ? " linked to driver-sim" : " without a driver (the link is retried every 3 s)");
    std::printf("start to window shown: %.1f ms vs %.1f ms, ratio %.2f (target <= 1.30)\n", p.startMs,
                b.startMs, p.startMs / b.startMs);
    std::printf("RSS after 2 s idle:    %.1f MiB vs %.1f MiB, difference %+.1f MiB (target <= +15)\n",
                p.rssMiB, b.rssMiB, p.rssMiB - b.rssMiB);
    std::printf("CPU over 6 s idle:     %.1f ms vs %.1f ms\n", p.idleCpuMs, b.idleCpuMs);
    std::printf(
        "against the bare window that loads the OpenGL integration: start %.1f ms, ratio %.2f; RSS %.1f "
        "MiB, difference %+.1f MiB; idle CPU %.1f ms\n",
        g.startMs, p.startMs / g.startMs, g.rssMiB, p.rssMiB - g.rssMiB, g.idleCpuMs);

    xcb_disconnect(connection);
    stop(driver);
    stop(tray);
    stop(xvfb);
    ::rmdir(runtime.c_str());
    return 0;
}
