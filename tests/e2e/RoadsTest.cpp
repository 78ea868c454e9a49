// The user's roads through the real programs that the other end-to-end files do not take: a state change
// reaching every place that shows it, the driver service going away and coming back, a registration
// request declined or withdrawn, a configuration file loaded and settings offered through the settings
// page, and the support archive saved from the tray menu.
#include "E2eTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QThread>
#include <map>
#include <sys/stat.h>

namespace {

// Places in the main window (no window manager, so no frame): the form's geometry.
const QRect TransportList(20, 20, 131, 290);
// The icon of the transport's list entry.
const QRect ListEntryIcon(22, 24, 36, 40);
const QRect SettingsApplyButton(320, 320, 101, 23);
// Laid out by the settings page: the proxy group below the configuration button.
const QRect ProxyGroupArea(20, 75, 491, 220);

const QString TrayClass = QStringLiteral("TavrinManager");

class Roads : public E2eTest
{
protected:
    void SetUp() override { startDisplay(Tray::Running); }

    // The tray icon and the window icon: the names of the pictures they show, "tray / window".
    QString iconsNow()
    {
        const QString icon = session.trayIconWindow(TrayClass);
        const QString tray = icon.isEmpty() ? QString() : trayIconShown(session.capture(icon));
        const QString window = session.visibleWindow(WindowTitle, 0);
        const QImage windowIcon = window.isEmpty() ? QImage() : session.windowIcon(window);
        return tray + " / " + (windowIcon.isNull() ? QString() : trayIconShown(windowIcon));
    }

    // Waits until the tray and the window show that icon; what they showed last when they do not.
    QString waitForIcons(const QString& name)
    {
        const QString expected = name + " / " + name;
        QString shown;
        QDeadlineTimer deadline(10000);
        while ((shown = iconsNow()) != expected && !deadline.hasExpired())
            QThread::msleep(100);
        return shown;
    }

    // Hovers over the tray icon and returns the width of the tooltip that comes up, 0 when none does.
    int hoverToolTipWidth()
    {
        const QString icon = session.trayIconWindow(TrayClass);
        // Away first, so that a tooltip still up goes and the next one is drawn anew.
        session.x11Tool("xdotool", {"mousemove", "0", "700"});
        QDeadlineTimer deadline(10000);
        while (!toolTipWindow(0).isEmpty() && !deadline.hasExpired())
            QThread::msleep(50);
        session.x11Tool("xdotool", {"mousemove", "--window", icon, "5", "5", "sleep", "0.2", "mousemove",
                                    "--window", icon, "11", "11"});
        const QString tip = toolTipWindow(10000);
        if (tip.isEmpty())
            return 0;
        const QString info = session.x11Tool("xwininfo", {"-id", tip});
        return QRegularExpression("Width: (\\d+)").match(info).captured(1).toInt();
    }

    // The tray icon's menu: a top-level window of the program, taller than a tooltip's line; empty when
    // none opened.
    QString trayMenuWindow()
    {
        QDeadlineTimer deadline(5000);
        for (;;) {
            const QString window = toolTipWindow(0);
            const QString info = window.isEmpty() ? QString() : session.x11Tool("xwininfo", {"-id", window});
            if (QRegularExpression("Height: (\\d+)").match(info).captured(1).toInt() > 50)
                return window;
            if (deadline.hasExpired())
                return QString();
            QThread::msleep(50);
        }
    }

    // Through the tray icon's menu, the support dialog and its file chooser, saves the support archive at
    // `path` (answering the chooser's question whether to replace a file there), then closes the dialog.
    ::testing::AssertionResult saveSupportArchive(QProcess* panel, const QString& path)
    {
        const QString icon = session.trayIconWindow(TrayClass);
        if (icon.isEmpty())
            return ::testing::AssertionFailure() << "no tray icon";
        // A real right click on the icon opens its menu: "Версия", "Показать окно", "Сохранить логи",
        // "Выход".
        QString dialog;
        for (int attempt = 0; attempt < 3 && dialog.isEmpty(); ++attempt) {
            session.x11Tool("xdotool", {"mousemove", "--window", icon, "11", "11", "click", "3"});
            if (trayMenuWindow().isEmpty())
                continue;
            session.x11Tool("xdotool", {"key", "Down", "Down", "Down", "Return"});
            dialog = session.visibleWindow("Сохранение логов", 5000);
        }
        if (dialog.isEmpty())
            return ::testing::AssertionFailure() << "the tray menu did not open the support dialog";

        // "Выбрать..." at (290, 40; 80 x 23) in the page, which the dialog shows at (20, 20).
        session.clickInWindow("Сохранение логов", 20 + 290 + 40, 20 + 40 + 11);
        const QString chooser = session.visibleWindow("Выбор файла");
        if (chooser.isEmpty())
            return ::testing::AssertionFailure() << "no file chooser";
        const bool replaces = QFile::exists(path);
        if (!session.keysToWindow(chooser, {"key", "ctrl+a"}) ||
            !session.keysToWindow(chooser, {"type", "--delay", "5", path}) ||
            !session.keysToWindow(chooser, {"key", "Return"}))
            return ::testing::AssertionFailure() << "the file chooser took no keys";
        if (replaces) {
            // The chooser asks in a box of its own title whether to replace the file; "y" answers yes.
            QString question;
            QDeadlineTimer deadline(10000);
            while (question.isEmpty() && !deadline.hasExpired()) {
                for (const QString& window : session.visibleWindows("Выбор файла"))
                    if (window != chooser)
                        question = window;
                QThread::msleep(100);
            }
            if (question.isEmpty() || !session.keysToWindow(question, {"key", "y"}))
                return ::testing::AssertionFailure() << "no question whether to replace the file";
        }
        if (!session.waitForVisibleWindow("Выбор файла", false))
            return ::testing::AssertionFailure() << "the file chooser stayed open";

        // "Далее >" writes it: a new file takes the path. The clicks go on until it does, however long the
        // machine's load makes the save (ctest's per-test timeout is the bound), or until the panel ends.
        struct stat before = {};
        const bool existed = ::stat(QFile::encodeName(path).constData(), &before) == 0;
        const auto written = [&] {
            struct stat now = {};
            return ::stat(QFile::encodeName(path).constData(), &now) == 0 &&
                   (!existed || now.st_ino != before.st_ino);
        };
        if (!session.waitUntil(QStringLiteral("a new archive at %1, clicking \"Далее >\"").arg(path), {panel},
                               written, E2eSession::Unbounded, [this] {
                                   session.clickInWindow("Сохранение логов", 230 + 37, 270 + 11);
                                   QThread::msleep(500);
                               }))
            return ::testing::AssertionFailure() << "no archive was written at " << path.toStdString();
        session.saveScreenshot("e2e_road_support_archive");
        // Once the dialog shows the outcome, Esc closes it.
        QDeadlineTimer deadline(10000);
        while (!session.visibleWindows("Сохранение логов").isEmpty() && !deadline.hasExpired()) {
            session.keysToWindow(dialog, {"key", "Escape"});
            QThread::msleep(200);
        }
        return ::testing::AssertionSuccess();
    }

    // The entry names of an archive as unzip lists them, in the archive's order; empty when unzip fails.
    QStringList archiveEntries(const QString& path)
    {
        QProcess unzip;
        unzip.setProcessEnvironment(session.toolEnvironment());
        unzip.start("unzip", {"-Z1", path});
        unzip.waitForFinished(E2eSession::Unbounded);
        if (unzip.exitCode() != 0)
            return {};
        return QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Sorted, with the driver's configuration where this machine has one.
    static QStringList withConfig(QStringList entries)
    {
        if (QFile::exists("/etc/Orvanta/Orvanta.cfg"))
            entries << "Orvanta.cfg";
        entries.sort();
        return entries;
    }

    // The tooltip is a top-level window that carries the program's name.
    QString toolTipWindow(int timeoutMs)
    {
        return session.topLevelWindow("TavrinManager", TrayClass, timeoutMs);
    }

    // From the main page: the settings page, its configuration button, the file, then the keys that answer
    // the question box.
    ::testing::AssertionResult chooseConfigAndAnswer(const QString& path, const QStringList& answerKeys)
    {
        clickMainWindow(SettingsButton);
        ::testing::AssertionResult chosen = chooseConfigFile(path);
        if (!chosen)
            return chosen;
        // A message box without a title: its window carries the program's name.
        const QString question = session.topLevelWindow("TavrinManager", "TavrinManager");
        if (question.isEmpty())
            return ::testing::AssertionFailure() << "no question box";
        session.saveScreenshot("e2e_road_config_question");
        if (!session.keysToWindow(question, QStringList{"key"} + answerKeys))
            return ::testing::AssertionFailure() << "the question box took no keys";
        return ::testing::AssertionSuccess();
    }

    // The share of the region's pixels that are yellow, as the warning picture is, also under a selection.
    static double yellowShare(const QImage& image, const QRect& region)
    {
        int yellow = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.red() > pixel.blue() + 60 && pixel.green() > pixel.blue() + 30)
                    ++yellow;
            }
        return static_cast<double>(yellow) / (region.width() * region.height());
    }

    static bool uniform(const QImage& image, const QRect& region)
    {
        const QColor background = image.pixelColor(region.topLeft());
        return colourShare(image, region, background) > 0.999;
    }
};

} // namespace

TEST_F(Roads, AStateChangeReachesThePageTheTransportListTheTrayIconAndItsToolTip)
{
    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);

    EXPECT_TRUE(waitForToolTip(panel, QString()));
    EXPECT_EQ(waitForIcons("state_norm.png"), "state_norm.png / state_norm.png");
    // The list has the cloud entry, without the warning picture.
    EXPECT_TRUE(waitForPicture(mainWindow(), [](const QImage& image) {
        return !uniform(image, TransportList.adjusted(2, 2, -2, -2)) &&
               yellowShare(image, ListEntryIcon) == 0;
    }));
    EXPECT_TRUE(showsColourOf(TransportPicture, "transport_cloud.png", 0.1));
    const int titleOnly = hoverToolTipWidth();
    EXPECT_GT(titleOnly, 0) << "no tooltip over the tray icon";
    session.saveScreenshot("e2e_road_working");

    session.driverControl("state wsTransport wsClientError 7 Сервер недоступен");
    EXPECT_TRUE(waitForToolTip(panel, "Драйвер не подключен к серверу"))
        << session.output(panel).toStdString();
    EXPECT_EQ(waitForIcons("state_warn.png"), "state_warn.png / state_warn.png");
    EXPECT_TRUE(waitForPicture(mainWindow(),
                               [](const QImage& image) { return yellowShare(image, ListEntryIcon) > 0.2; }));
    EXPECT_TRUE(showsColourOf(TransportPicture, "warning.png", 0.1));
    // The tray's tooltip now has the error's title after the window title.
    EXPECT_GT(hoverToolTipWidth(), titleOnly + 50);
    session.saveScreenshot("e2e_road_cloud_error");

    session.driverControl("state wsTransport cardExists");
    EXPECT_TRUE(waitForToolTip(panel, "Подключена карта"));
    EXPECT_EQ(waitForIcons("state_card.png"), "state_card.png / state_card.png");

    session.driverControl("state reader readerNoConfig");
    EXPECT_TRUE(waitForToolTip(panel, "Драйвер не настроен"));
    EXPECT_EQ(waitForIcons("state_warn.png"), "state_warn.png / state_warn.png");
}

TEST_F(Roads, TheDriverServiceGoesAwayAndComesBackWithNothingLost)
{
    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    const int statesKnown = session.output(panel).count(StateKnown);
    const int outputBefore = static_cast<int>(session.output(panel).size());

    // Started before the kill, so that it spans at least the time from the loss of the link to the link made
    // again, however late this test notices either.
    QElapsedTimer sinceKill;
    sinceKill.start();
    QProcess* driver = session.driverSimProcess();
    driver->kill();
    ASSERT_TRUE(driver->waitForFinished(5000));
    ASSERT_TRUE(session.waitForOutput(panel, "MainWindow::onCommandHandlerState: 3"));
    EXPECT_TRUE(waitForToolTip(panel, "Не удалось подключиться к драйверу"));
    EXPECT_EQ(waitForIcons("state_err.png"), "state_err.png / state_err.png");
    EXPECT_TRUE(showsColourOf(MainPage, "error.png", 0.004));
    session.saveScreenshot("e2e_road_driver_gone");

    // Two refused attempts before the service comes back.
    const QString refused =
        QStringLiteral("CommandClient::onSckError: QAbstractSocket::ConnectionRefusedError");
    const auto refusedSinceKill = [&](int upTo) {
        return static_cast<int>(session.output(panel).mid(outputBefore, upTo - outputBefore).count(refused));
    };
    session.waitUntil(
        "two refused attempts to reach the driver", {panel},
        [&] { return refusedSinceKill(static_cast<int>(session.output(panel).size())) >= 2; }, 30000);

    ASSERT_TRUE(session.startDriverSim()) << "driver-sim could not take port 8515 again";
    ASSERT_TRUE(session.waitForOutput(panel, StateKnown, 15000, statesKnown + 1));
    const qint64 lostToBack = sinceKill.elapsed();
    // It dials again 3 s after each failure (a coarse timer fires up to 5 % early): after the lost link, then
    // after each refused attempt, until the attempt that the new service took.
    const QString output = session.output(panel);
    int back = 0;
    for (int known = 0; known <= statesKnown; ++known)
        back = static_cast<int>(output.indexOf(StateKnown, back)) + 1;
    const int attemptsRefused = refusedSinceKill(back);
    EXPECT_GE(attemptsRefused, 2) << output.toStdString();
    EXPECT_GE(lostToBack, (attemptsRefused + 1) * 2800)
        << attemptsRefused << " refused attempts in " << lostToBack << " ms";
    EXPECT_TRUE(waitForToolTip(panel, QString()));
    EXPECT_EQ(waitForIcons("state_norm.png"), "state_norm.png / state_norm.png");
    EXPECT_TRUE(showsColourOf(TransportPicture, "transport_cloud.png", 0.1));

    // The window still answers the new driver.
    session.driverControl("event register Pixel 8");
    const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("accept"), true);
    EXPECT_EQ(command.value("displayName").toString(), "Pixel 8");
}

TEST_F(Roads, ARegistrationRequestDeclinedFromTheTrayReturnsThereAfterTheMessage)
{
    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    session.driverControl("event register-once iPhone 15");
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    const QJsonObject command = answerPopup(PopupCancelButton, "registerRemoteDevice");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("accept"), false);
    EXPECT_EQ(command.value("once"), true);
    EXPECT_EQ(command.value("displayName").toString(), "iPhone 15");
    // "Регистрация успешно отклонена" stays 3 s, then the window goes back to the tray.
    EXPECT_TRUE(showsColourOf(MainPage, "ok.png", 0.004));
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, false, 15000));
}

TEST_F(Roads, ACancelEventWithdrawsTheQuestion)
{
    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    session.driverControl("event register Pixel 7");
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    session.driverControl("event cancel");
    EXPECT_TRUE(session.waitForVisibleWindow(WindowTitle, false));
    EXPECT_TRUE(driverCommands("registerRemoteDevice").isEmpty());

    // The next request is asked again.
    session.driverControl("event register Pixel 7a");
    ASSERT_TRUE(session.waitForVisibleWindow(WindowTitle, true));
    const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("displayName").toString(), "Pixel 7a");
}

TEST_F(Roads, AConfigurationFileForTheSameServerIsLoadedWithEitherAnswer)
{
    ASSERT_NO_FATAL_FAILURE(startPeers({}));
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);
    // The same server written otherwise: the question comes.
    const QString path = writeConfig("same-server.cfg", cloud->url().toUpper() + "//");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());

    // The box's first button, "Сохранить", has the focus; "Зарегистрировать снова" is the next.
    const struct
    {
        QStringList keys;
        bool saveTransportCredentials;
    } answers[] = {{{"Return"}, true}, {{"Tab", "Return"}, false}};
    int sent = 0;
    for (const auto& answer : answers) {
        ASSERT_TRUE(chooseConfigAndAnswer(path, answer.keys));
        session.waitUntil(
            QStringLiteral("\"setConfig\" number %1").arg(sent + 1), {session.driverSimProcess(), panel},
            [&] { return driverCommands("setConfig").size() > sent; }, 15000);
        const QList<QJsonObject> commands = driverCommands("setConfig");
        ASSERT_EQ(commands.size(), sent + 1);
        EXPECT_EQ(commands.last().value("config").toString(), text);
        EXPECT_EQ(commands.last().value("saveTransportCredentials"), answer.saveTransportCredentials);
        ++sent;

        // "Конфигурация успешно загружена"; its OK leads to the main page.
        ASSERT_TRUE(showsColourOf(MainPage, "ok.png", 0.004));
        clickMainWindow(PopupCancelButton);
        EXPECT_TRUE(showsColourOf(TransportPicture, "transport_cloud.png", 0.1));
    }

    // The third button, "Отмена", sends nothing and leaves the settings page in view.
    ASSERT_TRUE(chooseConfigAndAnswer(path, {"Tab", "Tab", "Return"}));
    QDeadlineTimer deadline(10000);
    while (!session.topLevelWindow("TavrinManager", "TavrinManager", 0).isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(session.topLevelWindow("TavrinManager", "TavrinManager", 0).isEmpty())
        << "the box is still open";
    EXPECT_FALSE(session.waitForOutput(session.driverSimProcess(), "\"setConfig\"", 2000, sent + 1));
    EXPECT_TRUE(waitForPicture(mainWindow(), [](const QImage& image) {
        return !uniform(image, SetConfigButton) && uniform(image, ProxyGroupArea);
    }));
}

TEST_F(Roads, TheSettingsPageHidesTheProxyGroupAndKeepsApplyDisabled)
{
    ASSERT_TRUE(session.startDriverSim({"--settings", "system"}));
    QProcess* panel = startPanelWithStates({});
    ASSERT_NE(panel, nullptr);

    clickMainWindow(SettingsButton);
    const QString window = mainWindow();
    // The configuration button is drawn, the proxy group is not.
    ASSERT_TRUE(waitForPicture(window, [](const QImage& image) { return !uniform(image, SetConfigButton); }));
    EXPECT_TRUE(uniform(lastCapture, ProxyGroupArea));
    session.saveScreenshot("e2e_road_settings");

    // Where the radio buttons would be, then Apply: nothing is sent, the page stays.
    clickMainWindow(QRect(30, 90, 20, 20));
    clickMainWindow(SettingsApplyButton);
    session.driverControl("settings off");
    EXPECT_FALSE(session.waitForOutput(session.driverSimProcess(), "\"setSettings\"", 2000));
    ASSERT_TRUE(waitForPicture(window, [](const QImage& image) { return !uniform(image, SetConfigButton); }));
    EXPECT_TRUE(uniform(lastCapture, ProxyGroupArea));
}

TEST_F(Roads, TheTrayMenuSavesTheSupportArchive)
{
    // The driver's logs folder is fixed: this test gets a /var/log of its own with known files in it. A
    // subfolder and a hidden file stay out of the archive.
    if (!E2eSession::coverWithEmptyFolder("/var/log"))
        GTEST_SKIP() << "no private mount namespace: the driver's logs folder cannot be given known files";
    const QString logs = QStringLiteral("/var/log/Orvanta");
    ASSERT_TRUE(QDir().mkpath(logs + "/old"));
    QByteArray driverLog;
    for (int line = 0; line < 200; ++line)
        driverLog += "driver log line " + QByteArray::number(line) + "\n";
    const std::map<QString, QByteArray> files{{"driver.log", driverLog},
                                              {"driver.log.bak", "rotated\n"},
                                              {".hidden", "hidden\n"},
                                              {"old/driver.log", "older\n"}};
    for (const auto& [name, content] : files) {
        QFile file(logs + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);

    const QString archive = QDir(session.runtimeDir()).filePath("support.zip");
    ASSERT_TRUE(saveSupportArchive(panel, archive));

    // "info.txt" first, the driver's configuration where this machine has one, then the log files.
    const QStringList entries = archiveEntries(archive);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first(), "info.txt");
    QStringList sorted = entries;
    sorted.sort();
    EXPECT_EQ(sorted, withConfig({"info.txt", "logs/driver.log", "logs/driver.log.bak"}));

    QProcess unzip;
    unzip.setProcessEnvironment(session.toolEnvironment());
    unzip.start("unzip", {"-p", archive, "logs/driver.log"});
    unzip.waitForFinished(E2eSession::Unbounded);
    EXPECT_EQ(unzip.readAllStandardOutput(), driverLog);

    unzip.start("unzip", {"-p", archive, "info.txt"});
    unzip.waitForFinished(E2eSession::Unbounded);
    const QStringList lines = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n');
    ASSERT_EQ(lines.size(), 6) << "five lines, each ended by a line feed";
    EXPECT_EQ(lines[0], "mgr version: 2.0.0.34");
    EXPECT_TRUE(lines[1].startsWith("os:          "));
    EXPECT_TRUE(QRegularExpression("^time:        \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(lines[2])
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression("^time \\(utc\\):  \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(lines[3])
                    .hasMatch());
    EXPECT_EQ(lines[4], "host:        " + QHostInfo::localHostName());
}

// Saved into the driver's logs folder, the archive would be one of the logs: a second save there leaves out
// the first archive that it replaces.
TEST_F(Roads, ASecondSaveIntoTheLogsFolderLeavesTheFirstArchiveOut)
{
    if (!E2eSession::coverWithEmptyFolder("/var/log"))
        GTEST_SKIP() << "no private mount namespace: the driver's logs folder cannot be given known files";
    const QString logs = QStringLiteral("/var/log/Orvanta");
    ASSERT_TRUE(QDir().mkpath(logs));
    QFile log(logs + "/driver.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("driver log line\n");
    log.close();

    ASSERT_TRUE(session.startDriverSim());
    QProcess* panel = startPanelWithStates({"--silent"});
    ASSERT_NE(panel, nullptr);
    const QString archive = logs + "/OrvantaLogs.zip";
    for (int save = 1; save <= 2; ++save) {
        ASSERT_TRUE(saveSupportArchive(panel, archive)) << "save " << save;
        QStringList entries = archiveEntries(archive);
        entries.sort();
        EXPECT_EQ(entries.join(' ').toStdString(),
                  withConfig({"info.txt", "logs/driver.log"}).join(' ').toStdString())
            << "save " << save;
    }
}
