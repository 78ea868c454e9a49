// The road of frames whose object names a member twice, a number first and a large array last, sent at a high
// rate through the real programs: Qt would keep the number and lose the array's memory, so the control panel
// must not hand them to it. Its memory stays where it was, and a state pushed behind the frames is shown.
#include "E2eTest.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The resident memory of a process in KiB, from /proc; -1 when it cannot be read.
long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toLong();
    return -1;
}

class RepeatedNameFlood : public E2eTest
{
protected:
    // No tray: the road goes through the window alone.
    void SetUp() override { startDisplayAndDriverSim(Tray::None); }

    // Waits until driver-sim wrote the text on standard error, noting the most memory the panel held
    // meanwhile; false when driver-sim or the panel ended first. The flood lasts as long as the panel takes
    // to read it, which the machine's load lengthens: ctest's per-test timeout is the bound.
    bool waitForDriverSimError(const QString& text, QProcess* panel, long& mostKiB)
    {
        QProcess* driver = session.driverSimProcess();
        const qint64 pid = panel->processId();
        return session.waitUntil(
            QStringLiteral("\"%1\" on driver-sim's standard error").arg(text), {driver, panel},
            [&] {
                mostKiB = std::max(mostKiB, residentKiB(pid));
                return session.errors(driver).contains(text);
            },
            E2eSession::Unbounded);
    }
};

} // namespace

TEST_F(RepeatedNameFlood, ThePanelKeepsItsMemoryAndShowsTheStateBehind)
{
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);
    const qint64 pid = panel->processId();
    const long before = residentKiB(pid);
    ASSERT_GT(before, 0);

    // 40 frames of 900 KB, 10 a second. Handed to Qt, each one loses about 7 MB: the panel grew by hundreds
    // of MiB.
    session.driverControl("repeated-name 40 900000 10");
    long most = before;
    ASSERT_TRUE(waitForDriverSimError("repeated-name flood sent", panel, most));
    session.driverControl("state wsTransport cardExists");
    // The state comes behind every frame of the flood.
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта", 15000)) << session.output(panel).toStdString();
    most = std::max(most, residentKiB(pid));
    // One-sided and generous: reading a frame of 900 KB takes a few MiB.
    EXPECT_LT(most - before, 16 * 1024) << "from " << before << " KiB to " << most << " KiB";
}
