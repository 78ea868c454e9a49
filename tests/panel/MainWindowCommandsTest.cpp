/*
 * Tests MainWindow's static helpers for command-line splitting and window restoring. Through
 * MainWindowFixture it also tests the window's starting look, its close behaviour, logon-screen
 * mode and when QR-code and activation operations start. The fixture links a window to a loopback
 * driver service and waits for the link to settle. The tests then emit made-up link states on the
 * command handler and read the current operation from the operation manager.
 */
#include "ActivateDriverOperation.h"
#include "MainWindowFixture.h"
#include "QrCodeOperation.h"

#include <QPushButton>

TEST(SplitCommandLineArgs, Cases)
{
    // Quotes group spaces and are removed, and empty quoted words are dropped. Runs of spaces
    // separate words, but a tab does not. An opening quote joins the text before it, while a
    // closing quote ends the word, so "say " and hi split. An unclosed quote runs to the end.
    const std::pair<QString, QStringList> cases[] = {
        {R"("/usr/bin/TavrinManager" "--qr-code")", {"/usr/bin/TavrinManager", "--qr-code"}},
        {R"("a b c" d)", {"a b c", "d"}},
        {R"(a "" b)", {"a", "b"}},
        {"a    b", {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {R"(pre"quoted text" next)", {"prequoted text", "next"}},
        {R"(a "unclosed rest  of it)", {"a", "unclosed rest  of it"}},
        {R"("say "hi"")", {"say ", "hi"}},
        {"", {}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(MainWindow::splitCommandLineArgs(line), words) << line.toStdString();
}

TEST(RestoreWindow, HiddenAndMinimisedWindowsComeBack)
{
    QWidget hidden;
    hidden.setWindowState(Qt::WindowMinimized);
    // A never-shown, minimised widget is shown and loses the minimised flag; an already shown one
    // stays shown.
    MainWindow::restoreWindow(&hidden);
    EXPECT_TRUE(hidden.isVisible());
    EXPECT_FALSE(hidden.windowState() & Qt::WindowMinimized);

    QWidget shown;
    shown.show();
    MainWindow::restoreWindow(&shown);
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(shown.windowState() & Qt::WindowMinimized);
}

using MainWindowCommands = MainWindowFixture;

TEST_F(MainWindowCommands, StartsConnectingWithAFixedSize)
{
    // A second window, beside the fixture's own, linked to the same loopback service port.
    MainWindow fresh(false, false, service->port());
    auto* status = fresh.findChild<StatusWidget*>("widgetMainStatus");
    EXPECT_EQ(fresh.findChild<QStackedWidget*>("widgetStackMain")->currentWidget(), status);
    EXPECT_EQ(status->findChild<QLabel*>("labelStatusText")->text(), "Загрузка...");
    EXPECT_EQ(fresh.windowTitle(), "Панель управления Orvanta");
    // The link starts last in construction; the window draws the latest link state when the event loop turns:
    // "Подключение к драйверу..." or, when the loopback link came up within that turn, "... установлено".
    EXPECT_TRUE(waitUntil([&fresh] {
        return MainWindowTestAccess::trayToolTip(fresh).startsWith(
            "Панель управления Orvanta. Подключение к драйверу");
    }));
    // Equal minimum and maximum fix the size at 533 by 362.
    EXPECT_EQ(fresh.minimumSize(), QSize(533, 362));
    EXPECT_EQ(fresh.maximumSize(), QSize(533, 362));
    EXPECT_TRUE(fresh.findChild<QWidget*>("widgetDiscoveryService")->isHidden());
    EXPECT_TRUE(fresh.findChild<QPushButton*>("buttonStateSetConfig")->isEnabled());
}

TEST_F(MainWindowCommands, CloseHidesTheWindowOutsideLogonScreenMode)
{
    // Cancel hides the window; close does the same outside logon-screen mode, so the window can
    // come back from the tray.
    widget<QPushButton>("buttonMainCancel")->click();
    EXPECT_FALSE(window->isVisible());
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowCommands, LogonScreenMode)
{
    // The flags are (logonScreen, qrCode).
    ASSERT_NO_FATAL_FAILURE(createWindow(true, false));
    EXPECT_FALSE(widget<QPushButton>("buttonStateSetConfig")->isEnabled());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
}

namespace {

// CloudWorking has both the reader and the cloud transport working; NotActivated sets only the
// reader state.
const MainWindowFixture::TypeStates CloudWorking = {
    {DriverReaderStateType::reader, DriverReaderState::working, ""},
    {DriverReaderStateType::wsTransport, DriverReaderState::working, ""}};
const MainWindowFixture::TypeStates NotActivated = {
    {DriverReaderStateType::reader, DriverReaderState::readerNotActivated, ""}};

} // namespace

TEST_F(MainWindowCommands, SecondInstanceQrCodeWaitsForAWorkingCloudTransport)
{
    // The first word is the program path. An unknown option is ignored, and nothing starts until a
    // working cloud transport is reported.
    window->onSecondInstanceMessage(1, R"("/usr/bin/TavrinManager" "--unknown" "--qr-code")");
    EXPECT_EQ(running(), nullptr);
    emitState(CommandHandler::StateDriverStateKnown, CloudWorking);
    EXPECT_NE(dynamic_cast<QrCodeOperation*>(running()), nullptr);

    ASSERT_NO_FATAL_FAILURE(createWindow(false, false));
    // Neither a message without --qr-code nor an empty one asks for a QR code.
    window->onSecondInstanceMessage(1, R"("/usr/bin/TavrinManager" "--silent")");
    window->onSecondInstanceMessage(1, "");
    emitState(CommandHandler::StateDriverStateKnown, CloudWorking);
    EXPECT_EQ(running(), nullptr);
}

TEST_F(MainWindowCommands, AutomaticStartsFireOnce)
{
    ASSERT_NO_FATAL_FAILURE(createWindow(false, true));
    // A card on the cloud transport is not "working": no QR code yet.
    emitState(CommandHandler::StateDriverStateKnown,
              {{DriverReaderStateType::reader, DriverReaderState::working, ""},
               {DriverReaderStateType::wsTransport, DriverReaderState::cardExists, ""}});
    EXPECT_EQ(running(), nullptr);
    emitState(CommandHandler::StateDriverStateKnown, CloudWorking);
    EXPECT_NE(dynamic_cast<QrCodeOperation*>(running()), nullptr);
    // A repeated working state while the QR code runs, and after it ends, starts nothing new.
    emitState(CommandHandler::StateDriverStateKnown, CloudWorking);
    endRunning();
    EXPECT_EQ(running(), nullptr);

    emitState(CommandHandler::StateDriverStateKnown, NotActivated);
    EXPECT_NE(dynamic_cast<ActivateDriverOperation*>(running()), nullptr);
    endRunning();
    // The automatic activation also starts once for each window.
    emitState(CommandHandler::StateDriverStateKnown, NotActivated);
    EXPECT_EQ(running(), nullptr);
}

TEST_F(MainWindowCommands, ManualQrCodeCancelsTheAutomaticOne)
{
    ASSERT_NO_FATAL_FAILURE(createWindow(false, true));
    // A manual QR code uses up the automatic request, so the later working state starts nothing.
    widget<QPushButton>("buttonGenerateQrOnce")->click();
    EXPECT_NE(dynamic_cast<QrCodeOperation*>(running()), nullptr);
    endRunning();
    emitState(CommandHandler::StateDriverStateKnown, CloudWorking);
    EXPECT_EQ(running(), nullptr);
}
