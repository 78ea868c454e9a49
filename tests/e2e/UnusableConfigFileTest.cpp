// Configuration files chosen on the settings page that are no regular file of a size the driver link can
// carry: a FIFO, a link to a device that never ends, a file larger than a frame's body. Each is refused with
// the error popup, the window keeps answering, and the driver gets no "setConfig".
#include "E2eTest.h"
#include "ProcessEnd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The body of one frame on the driver link holds at most 1 MiB.
constexpr qint64 LargestFrameBody = 0x100000;

class UnusableConfigFile : public E2eTest
{
protected:
    void SetUp() override { startDisplayAndDriverSim(Tray::None); }

    // On the settings page: chooses the file in the real chooser, waits for the error popup and closes it.
    ::testing::AssertionResult chooseAndDismissError(const QString& path)
    {
        ::testing::AssertionResult chosen = chooseConfigFile(path);
        if (!chosen)
            return chosen;
        ::testing::AssertionResult shown = showsColourOf(MainPage, "error.png", 0.004);
        if (!shown)
            return shown << " (no error popup)";
        clickMainWindow(PopupCancelButton);
        const QColor error = dominantColour("error.png");
        if (!waitForPicture(mainWindow(),
                            [&](const QImage& image) { return colourShare(image, MainPage, error) < 0.001; }))
            return ::testing::AssertionFailure() << "the error popup stayed";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(UnusableConfigFile, IsRefusedWhileTheWindowKeepsAnswering)
{
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    const QDir folder(session.runtimeDir());
    const QString fifo = folder.filePath("fifo.cfg");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo), 0600), 0);
    const QString endless = folder.filePath("zero.cfg");
    ASSERT_TRUE(QFile::link("/dev/zero", endless));
    const QString large = folder.filePath("large.cfg");
    QFile largeFile(large);
    ASSERT_TRUE(largeFile.open(QIODevice::WriteOnly) && largeFile.resize(LargestFrameBody + 1));
    largeFile.close();

    clickMainWindow(SettingsButton);
    for (const QString& path : {fifo, endless, large}) {
        ASSERT_TRUE(chooseAndDismissError(path)) << path.toStdString() << "\n"
                                                 << session.output(panel).toStdString();
    }
    session.saveScreenshot("e2e_unusable_config_files");

    session.driverControl("state reader readerNoConfig");
    EXPECT_TRUE(waitForToolTip(panel, "Драйвер не настроен")) << session.output(panel).toStdString();
    EXPECT_FALSE(session.waitForOutput(session.driverSimProcess(), "\"setConfig\"", 2000));
    EXPECT_TRUE(driverCommands("setConfig").isEmpty());
    ASSERT_FALSE(panel->waitForFinished(500))
        << howItEnded(*panel).toStdString()
        << "; its standard error: " << session.errors(panel).toStdString();
}
