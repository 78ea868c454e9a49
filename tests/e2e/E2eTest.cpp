/*
 * Helpers for the control panel's end-to-end tests. They start the display, tray, simulated driver
 * and cloud peer through the session, then judge the run by what the programs log and what the
 * screen shows. The driver's commands are read back from its JSON output lines, and the panel's
 * state and tooltip from its own log lines. Screen checks capture the main window again and again
 * and measure how much of a region lies near a reference picture's dominant colour. The last
 * capture is kept in lastCapture so that a failure can report the share it last saw.
 */
#include "E2eTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

// The exact title that the session's window lookups and clicks match on.
const QString E2eTest::WindowTitle = QStringLiteral("Панель управления Orvanta");
// The panel log line that startPanelWithStates waits for before it hands the panel to the test.
const QString E2eTest::StateKnown = QStringLiteral("MainWindow::onCommandHandlerState: 5");
// Rectangles in the main window's coordinates. clickMainWindow clicks their centre; for
// SettingsButton that is ((20+49)/2, (320+342)/2) = (34, 331). colourShare inspects them as
// regions.
const QRect E2eTest::MainPage(20, 20, 500, 290);
const QRect E2eTest::TransportPicture(170, 20, 60, 55);
const QRect E2eTest::SettingsButton(20, 320, 30, 23);
const QRect E2eTest::PopupPicture(20, 20, 50, 50);
const QRect E2eTest::PopupApplyButton(320, 320, 101, 23);
const QRect E2eTest::PopupCancelButton(430, 320, 80, 23);
const QRect E2eTest::SetConfigButton(20, 47, 491, 21);

namespace {

// waitForToolTip reads the text between the last occurrence of this prefix and the end of that
// line.
const QString ToolTipLine = QStringLiteral("MainWindow::onCommandHandlerState: toolTip: ");

// Sum of the per-channel differences, from 0 to 765; colourShare counts a pixel as close below 60.
int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

void E2eTest::startDisplay(Tray tray)
{
    const QString reason = E2eSession::unavailableReason();
    // GTEST_SKIP returns only from this helper, so callers must check IsSkipped before going on.
    if (!reason.isEmpty())
        GTEST_SKIP() << "end-to-end test skipped: " << reason.toStdString();
    ASSERT_TRUE(session.startDisplay()) << "Xvfb did not start";
    if (tray == Tray::Running) {
        ASSERT_TRUE(session.startTray()) << "trayer did not start";
    }
}

void E2eTest::startDisplayAndDriverSim(Tray tray)
{
    startDisplay(tray);
    // An ASSERT inside startDisplay returns only from startDisplay, so a skip or fatal failure has
    // to be checked here before the driver is started.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(session.startDriverSim()) << "driver-sim did not start";
}

QString E2eTest::writeConfig(const QString& name, const QString& apiAddress)
{
    // Only apiAddress varies between configurations; the transport fields are fixed.
    const QJsonObject transport{{"address", "wss://transport.test/"},
                                {"apiAddress", apiAddress},
                                {"login", "sim-login"},
                                {"password", "sim-password"}};
    const QString path = QDir(session.runtimeDir()).filePath(name);
    QFile file(path);
    // The test is failed, but the path is still returned; the write on the unopened file then
    // writes nothing.
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(
        QJsonDocument(QJsonObject{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}}}).toJson());
    return path;
}

void E2eTest::startPeers(const QStringList& cloudOptions, const QStringList& driverOptions)
{
    // The cloud is kept as a member so that it keeps running for the rest of the test. It must be
    // started before the config is written, because the config takes its URL.
    cloud = std::make_unique<CloudSim>(cloudOptions);
    ASSERT_TRUE(cloud->start()) << cloud->error().toStdString();
    const QString config = writeConfig("driver.cfg", cloud->url() + "/");
    ASSERT_TRUE(session.startDriverSim(QStringList{"--config", config} + driverOptions));
}

QProcess* E2eTest::startPanelWithStates(const QStringList& arguments)
{
    QProcess* panel = session.startPanel(arguments);
    EXPECT_NE(panel, nullptr);
    // The wait takes in the panel's start; it ends without the states only with the panel, which it reports.
    return panel && session.waitForOutput(panel, StateKnown, E2eSession::Unbounded) ? panel : nullptr;
}

QList<QJsonObject> E2eTest::driverCommands(const QString& cmd)
{
    QList<QJsonObject> commands;
    for (const QString& line : session.output(session.driverSimProcess()).split('\n')) {
        // A line that is not a JSON object, such as the empty one after the final newline, yields
        // an empty object whose cmd never matches a non-empty name.
        const QJsonObject command = QJsonDocument::fromJson(line.toUtf8()).object();
        if (command.value("cmd").toString() == cmd)
            commands << command;
    }
    return commands;
}

QJsonObject E2eTest::driverCommand(const QString& cmd, int timeoutMs)
{
    QJsonObject first;
    // The result is ignored: on a time-out, or when the driver ends (which waitUntil reports as a
    // failure), the empty object is returned. Only the earliest matching command is kept.
    session.waitUntil(
        QStringLiteral("the command \"%1\"").arg(cmd), {session.driverSimProcess()},
        [&] {
            const QList<QJsonObject> commands = driverCommands(cmd);
            first = commands.value(0);
            return !commands.isEmpty();
        },
        timeoutMs);
    return first;
}

bool E2eTest::waitForToolTip(QProcess* panel, const QString& text, int timeoutMs)
{
    // With empty text the tooltip is the bare title; otherwise it is "title. text".
    const QString expected = text.isEmpty() ? WindowTitle : WindowTitle + ". " + text;
    return session.waitUntil(
        QStringLiteral("the tooltip \"%1\"").arg(expected), {panel},
        [&] {
            const QString output = session.output(panel);
            // Only the newest tooltip line counts, so an older match does not satisfy the wait. A
            // last line without its newline yet is treated as not met until it is complete.
            const int last = static_cast<int>(output.lastIndexOf(ToolTipLine));
            if (last < 0)
                return false;
            const int start = last + static_cast<int>(ToolTipLine.size());
            const int end = static_cast<int>(output.indexOf('\n', start));
            return end >= 0 && output.mid(start, end - start) == expected;
        },
        timeoutMs);
}

QString E2eTest::mainWindow()
{
    const QString window = session.visibleWindow(WindowTitle);
    EXPECT_FALSE(window.isEmpty()) << "the main window is not visible";
    return window;
}

void E2eTest::clickMainWindow(const QRect& widget)
{
    EXPECT_TRUE(session.clickInWindow(WindowTitle, widget.center().x(), widget.center().y()));
}

::testing::AssertionResult E2eTest::chooseConfigFile(const QString& path)
{
    clickMainWindow(SetConfigButton);
    const QString dialog = session.visibleWindow("Выбор файла конфигурации");
    if (dialog.isEmpty())
        return ::testing::AssertionFailure() << "no file dialog";
    // The path is typed with a 5 ms delay between keys, then Return confirms it.
    if (!session.keysToWindow(dialog, {"type", "--delay", "5", path}) ||
        !session.keysToWindow(dialog, {"key", "Return"}))
        return ::testing::AssertionFailure() << "the file dialog took no keys";
    return ::testing::AssertionSuccess();
}

QJsonObject E2eTest::answerPopup(const QRect& button, const QString& cmd)
{
    // Clicked only once: a second click would land on the result's button, which stands at the same place.
    if (!showsColourOf(PopupPicture, "remote_device.png", 0.1))
        return {};
    clickMainWindow(button);
    return driverCommand(cmd);
}

::testing::AssertionResult E2eTest::showsColourOf(const QRect& region, const QString& imageName, double share)
{
    const QColor colour = dominantColour(imageName);
    if (waitForPicture(mainWindow(),
                       [&](const QImage& image) { return colourShare(image, region, colour) >= share; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the colour of " << imageName.toStdString() << " covers "
           << colourShare(lastCapture, region, colour) << " of the region, not " << share;
}

bool E2eTest::waitForPicture(const QString& windowId, const std::function<bool(const QImage&)>& holds,
                             int timeoutMs)
{
    // The picture is always captured at least once, even with a zero time-out. A negative time-out
    // such as Unbounded never expires, and null captures never satisfy the check.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        lastCapture = session.capture(windowId);
        if (!lastCapture.isNull() && holds(lastCapture))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

double E2eTest::colourShare(const QImage& image, const QRect& region, const QColor& colour)
{
    // Clipping to the image keeps pixel reads in range, and the empty case returns 0 instead of
    // dividing by zero.
    const QRect area = region.intersected(image.rect());
    if (area.isEmpty())
        return 0;
    int close = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colourDistance(image.pixelColor(x, y), colour) < 60)
                ++close;
    // For example, TransportPicture has 60×55 = 3300 pixels, so 330 close pixels give a share of
    // 0.1.
    return static_cast<double>(close) / (area.width() * area.height());
}

QColor E2eTest::dominantColour(const QString& imageName)
{
    const QImage image(QStringLiteral(IMAGES_DIR "/") + imageName);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Only nearly opaque pixels count. Each channel is cut to its upper four bits, so
            // similar shades share one bucket.
            if (pixel.alpha() > 200)
                ++counts[qRgb(pixel.red() & 0xf0, pixel.green() & 0xf0, pixel.blue() & 0xf0)];
        }
    QRgb most = 0;
    int mostCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > mostCount) {
            most = it.key();
            mostCount = it.value();
        }
    // Adding 8 gives the bucket's middle: red 0xA7 falls in bucket 0xA0 and is returned as 0xA8.
    // An image with no opaque pixels gives (8, 8, 8).
    return QColor(qRed(most) + 8, qGreen(most) + 8, qBlue(most) + 8);
}

QString E2eTest::trayIconShown(const QImage& image)
{
    QString best;
    double bestShare = 0;
    for (const char* name :
         {"state_norm.png", "state_gray.png", "state_warn.png", "state_err.png", "state_card.png"}) {
        // The whole image is the region here. The state picture whose colour covers the most of it
        // wins, a tie keeps the earlier name, and the result is empty when no colour is close
        // anywhere.
        const double share = colourShare(image, image.rect(), dominantColour(name));
        if (share > bestShare) {
            best = name;
            bestShare = share;
        }
    }
    return best;
}
