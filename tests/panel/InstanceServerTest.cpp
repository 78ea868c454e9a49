#include "InstanceServer.h"
#include "InstanceClient.h"
#include "LoopbackDriverService.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray Message = R"("/usr/bin/TavrinManager" "--qr-code")";

sockaddr_un socketAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(),
                std::min<size_t>(bytes.size(), sizeof address.sun_path - 1));
    return address;
}

int connectRaw(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// How many more descriptors this process can open, counting up to `most`.
int descriptorsLeft(int most)
{
    std::vector<int> opened;
    while (static_cast<int>(opened.size()) < most) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0)
            break;
        opened.push_back(fd);
    }
    for (int fd : opened)
        close(fd);
    return static_cast<int>(opened.size());
}

// Leaves this process `room` free descriptors, while it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int room)
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        QSet<int> open;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            open.insert(name.toInt());
        // New descriptors take the lowest free numbers below the limit.
        int limit = 0;
        for (int free = 0; free < room; ++limit)
            free += open.contains(limit) ? 0 : 1;
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved{};
};

// Another process that, when told to, opens `count` connections to the socket, sends nothing on them and
// keeps them open until this object goes. Made before the server, so that it holds none of its descriptors.
class SilentClients
{
public:
    SilentClients(const QString& path, int count)
    {
        const sockaddr_un address = socketAddress(path);
        const long openMax = sysconf(_SC_OPEN_MAX);
        if (pipe(go) != 0 || pipe(done) != 0)
            return;
        child = fork();
        if (child != 0) {
            closeBoth(go[0], done[1]);
            return;
        }
        // Only async-signal-safe calls from here on: the test process has threads. Nothing of the test
        // process stays open here (a socket held here would outlive its closing there).
        for (int fd = 3; fd < openMax; ++fd)
            if (fd != go[0] && fd != done[1])
                close(fd);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        for (int i = 0; i < count; ++i)
            connectRaw(address);
        if (write(done[1], "x", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }

    ~SilentClients()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        closeBoth(go[1], done[0]);
    }

    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

    // Runs the event loop, which serves the socket, until all connection attempts were made.
    bool connectAll(int timeoutMs)
    {
        if (child <= 0 || write(go[1], "x", 1) != 1)
            return false;
        return waitUntil(
            [this] {
                pollfd ready{done[0], POLLIN, 0};
                return poll(&ready, 1, 0) == 1;
            },
            timeoutMs);
    }

private:
    static void closeBoth(int first, int second)
    {
        close(first);
        close(second);
    }

    int go[2] = {-1, -1};
    int done[2] = {-1, -1};
    pid_t child = -1;
};

// Sends the message as a further start of the program does, from a thread of its own, while the event loop
// here serves the socket.
bool sendAsAFurtherStart(const QString& path)
{
    std::future<bool> sent = std::async(std::launch::async, [path] {
        InstanceClient client(path);
        return client.connectToPrimary(10000) && client.send(InstanceServer::FrameMessage, Message, 10000);
    });
    waitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
    return sent.get();
}

class InstanceServerTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
};

} // namespace

TEST_F(InstanceServerTest, ClientsThatSendNothingDoNotUseUpTheDescriptors)
{
    SilentClients flood(path, 200);
    InstanceServer server(path);
    QSignalSpy messages(&server, &InstanceServer::receivedMessage);
    // Far fewer descriptors left than clients come, as for a panel near its limit.
    const DescriptorLimit limit(40);
    ASSERT_TRUE(flood.connectAll(30000));
    // The rest of the panel (driver link, cloud requests, files) still has descriptors to work with.
    EXPECT_EQ(descriptorsLeft(16), 16);

    ASSERT_TRUE(sendAsAFurtherStart(path));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, 10000));
    EXPECT_EQ(messages.front().at(1).toByteArray(), Message);
}

TEST_F(InstanceServerTest, ListensAgainAfterAnAcceptFailed)
{
    InstanceServer server(path);
    QSignalSpy messages(&server, &InstanceServer::receivedMessage);
    {
        const DescriptorLimit limit(1);
        // A connection comes in when no descriptor is left to accept it.
        const int pending = connectRaw(socketAddress(path));
        std::vector<int> fillers;
        for (int fd = dup(pending); fd >= 0; fd = dup(pending))
            fillers.push_back(fd);
        // QLocalServer gives up: it closes and removes its file.
        const bool removed = waitUntil([&] { return !QFileInfo::exists(path); }, 10000);
        for (int fd : fillers)
            close(fd);
        close(pending);
        ASSERT_TRUE(removed);
    }

    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }, 10000));
    ASSERT_TRUE(sendAsAFurtherStart(path));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, 10000));
    EXPECT_EQ(messages.front().at(1).toByteArray(), Message);
}

TEST_F(InstanceServerTest, DropsAClientThatSendsNothingInTime)
{
    InstanceServer server(path, 100);
    QLocalSocket silent;
    silent.connectToServer(path);
    ASSERT_TRUE(silent.waitForConnected(5000));
    EXPECT_TRUE(waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 10000));
}
