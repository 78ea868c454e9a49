/*
 * The control panel's main window. It draws the driver's state reported by CommandHandler, keeps
 * the tray icon and tooltip in step with it, and starts activation, QR-code and remote-device
 * registration operations through the operation manager. State changes and registration requests
 * can come in floods, so each handler only records the latest value and arms a zero-interval
 * single-shot timer. The drawing or the registration handling then runs once per event-loop turn,
 * with whatever is latest. Automatic activation and QR generation are checked on every state
 * change, not only on the ones that get drawn.
 */
#include "MainWindow.h"

#include "ActivateDriverOperation.h"
#include "PeerText.h"
#include "ProgramVersion.h"
#include "QrCodeOperation.h"
#include "RegisterRemoteDeviceOperation.h"
#include "SupportDialog.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDebug>
#include <QMenu>
#include <QStandardItem>
#include <QTimer>
#include <QVector>
#include <utility>

namespace {

// The tray may appear after the panel. showTrayIcon checks for it 30 times in all, 1000 ms apart,
// which is about 30 seconds, and then gives up on a tray icon.
constexpr int TrayChecks = 30;
constexpr int TrayRetryIntervalMs = 1000;

// One transport's widgets on the transport page and what it shows.
struct TransportView
{
    DriverReaderStateType::Type type;
    QString caption;
    QStackedWidget* stack;
    QWidget* nonePage;
    MessageWidget* messagePage;
    QWidget* normPage;
    QLabel* picture;
    QIcon* workingIcon;
    // Transport states drawn as an error with errorTitle and the transport's own message.
    QVector<DriverReaderState::State> errorStates;
    QString errorTitle;
};

// Draws the icon's On pixmap at the label's current size, so the label must already have its final
// geometry.
void showPicture(QLabel* label, QIcon* icon)
{
    label->setPixmap(icon->pixmap(label->size(), QIcon::Normal, QIcon::On));
}

} // namespace

MainWindow::MainWindow(bool logonScreen, bool qrCode, quint16 driverPort)
    : ui(std::make_unique<Ui::MainWindow>()), popupWidgetManager(ui.get()),
      settingsManager(this, operationManager, popupWidgetManager, gui, commandHandler, logonScreen),
      logonScreen(logonScreen), transportList(ui.get()), commandClient(driverPort),
      commandHandler(commandClient), autoQrCode(qrCode)
{
    GUI::initResources();
    ui->setupUi(this);
    initUi();
    qDebug() << "MainWindow::MainWindow";
    // A zero-interval single-shot timer fires once on the next event-loop turn, however often it
    // is started before then.
    drawTimer.setSingleShot(true);
    drawTimer.setInterval(0);
    connect(&drawTimer, &QTimer::timeout, this, &MainWindow::showLatestState);
    registrationTimer.setSingleShot(true);
    registrationTimer.setInterval(0);
    connect(&registrationTimer, &QTimer::timeout, this, &MainWindow::showLatestRegistration);
    connect(&commandHandler, &CommandHandler::state, this, &MainWindow::onCommandHandlerState);
    connect(&commandHandler, &CommandHandler::commandEventRegisterRemoteDevice, this,
            &MainWindow::onCommandEventRegisterRemoteDevice);
    connect(&commandHandler, &CommandHandler::commandEventCancelRegisterRemoteDevice, this,
            &MainWindow::onCommandEventCancelRegisterRemoteDevice);
    // The client is started only after every handler above is connected, so no state it reports
    // comes before its slot is in place.
    commandClient.start();
}

MainWindow::~MainWindow()
{
    // No state change or driver data may arrive while the window is taken apart.
    commandClient.stop();
}

void MainWindow::initUi()
{
    // Fixes the window at the size given by the form.
    setFixedSize(width(), height());
    // The form's fixed geometries fit a narrow 8-point interface font; the usual Linux defaults (DejaVu Sans
    // at 9 to 12 points) clip the button texts. An Arial-metric family keeps every text whole; the titles
    // keep their sizes.
    QFont narrow(QStringLiteral("Liberation Sans"), 8);
    setFont(narrow);
    setWindowTitle(tr("Панель управления Orvanta"));
    // On the logon screen the window cannot be minimized and stays above others; closing it or
    // pressing Cancel quits the application.
    if (logonScreen)
        setWindowFlags((windowFlags() & ~Qt::WindowMinimizeButtonHint) | Qt::WindowStaysOnTopHint);

    gui.load();

    // The message and status pages are sized to fill the stacks that hold them.
    ui->widgetPopupMessage->resize(ui->widgetStackPopup->size());
    ui->widgetPopupStatus->resize(ui->widgetStackPopup->size());
    ui->widgetMainMessage->resize(ui->widgetStackMain->size());
    ui->widgetMainStatus->resize(ui->widgetStackMain->size());
    ui->widgetWsClientMessage->resize(ui->widgetStackWsClient->size());
    ui->widgetWsServerMessage->resize(ui->widgetStackWsServer->size());

    ui->widgetDiscoveryService->hide();

    popupWidgetManager.initUi();
    settingsManager.initUi();
    transportList.initUi();

    connect(ui->buttonMainCancel, &QPushButton::clicked, this, &MainWindow::onMainClose);
    connect(ui->buttonGenerateQr, &QPushButton::clicked, this, &MainWindow::onGenerateQrCode);
    connect(ui->buttonGenerateQrOnce, &QPushButton::clicked, this, &MainWindow::onGenerateQrCodeOnce);
    connect(ui->buttonStateSetConfig, &QPushButton::clicked, &settingsManager,
            &SettingsManager::onSelectConfigFile);
    if (logonScreen)
        ui->buttonStateSetConfig->setEnabled(false);
    connect(ui->buttonActivateDriver, &QPushButton::clicked, this, &MainWindow::onActivateDriver);

    ui->widgetStackGeneral->setCurrentWidget(ui->widgetGeneralMain);
    ui->widgetMainStatus->setStatus(tr("Загрузка..."));
    ui->widgetStackMain->setCurrentWidget(ui->widgetMainStatus);

    initTray();
    // The window starts with the gray icon, as the tray does, until the first state is drawn.
    setWindowIcon(*trayIconGray);
}

void MainWindow::initTray()
{
    trayIconNorm = std::make_shared<QIcon>(":/images/state_norm.png");
    trayIconGray = std::make_shared<QIcon>(":/images/state_gray.png");
    trayIconWarn = std::make_shared<QIcon>(":/images/state_warn.png");
    trayIconErr = std::make_shared<QIcon>(":/images/state_err.png");
    trayIconCard = std::make_shared<QIcon>(":/images/state_card.png");
    // trayCurrentIcon and trayToolTip hold what the tray should show while no tray icon exists.
    // showLatestState writes them until then, and showTrayIcon applies them when it creates the
    // icon.
    trayCurrentIcon = trayIconGray.get();
    trayToolTip = windowTitle();
    showTrayIcon();
}

void MainWindow::showTrayIcon()
{
    // The logon screen never gets a tray icon.
    if (logonScreen)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (++trayRetries < TrayChecks)
            QTimer::singleShot(TrayRetryIntervalMs, this, &MainWindow::showTrayIcon);
        return;
    }

    // The tray icon is created only once a system tray is available.
    trayIcon.reset(new QSystemTrayIcon);
    trayIcon->setIcon(*trayCurrentIcon);
    trayIcon->setToolTip(trayToolTip);

    auto* menu = new QMenu(this);
    auto* version = new QAction(tr("Версия: ") + QLatin1String(ProgramVersion), this);
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);
    menu->addAction(version);
    menu->addSeparator();
    auto* restore = new QAction(tr("Показать окно"), this);
    connect(restore, &QAction::triggered, this, &MainWindow::onRestoreWindow);
    menu->addAction(restore);
    auto* support = new QAction(tr("Сохранить логи"), this);
    connect(support, &QAction::triggered, this, &MainWindow::onSupport);
    menu->addAction(support);
    menu->addSeparator();
    auto* quit = new QAction(tr("Выход"), this);
    // Quit ends the event loop directly, whether the window is shown or hidden.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    menu->addAction(quit);

    connect(trayIcon.data(), &QSystemTrayIcon::activated, this, &MainWindow::onSysTrayIconActivated);
    trayIcon->setContextMenu(menu);
    trayIcon->show();
}

void MainWindow::onSysTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        onRestoreWindow();
}

void MainWindow::onRestoreWindow()
{
    restoreWindow(this);
}

void MainWindow::onSupport()
{
    // Only one support dialog exists at a time; a second request brings the open one to the front.
    if (supportDialog) {
        restoreWindow(supportDialog);
        return;
    }
    // The dialog has no parent, so it is a top-level window of its own. It is freed by
    // onSupportDialogFinished.
    supportDialog = new SupportDialog(gui, nullptr);
    supportDialog->show();
    connect(supportDialog, &QDialog::finished, this, &MainWindow::onSupportDialogFinished);
}

void MainWindow::onSupportDialogFinished(int)
{
    // Guards against a finished signal that comes after the pointer was cleared.
    if (!supportDialog)
        return;
    supportDialog->deleteLater();
    supportDialog = nullptr;
}

// A window that is shown and not minimized is first minimized, so the steps below always start
// from a minimized state. They clear the minimized flag, then activate, raise and show the window.
void MainWindow::restoreWindow(QWidget* window)
{
    if (window->isVisible() && window->windowState() != Qt::WindowMinimized) {
        QApplication::setActiveWindow(window);
        window->showMinimized();
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->activateWindow();
    window->raise();
    window->show();
    window->raise();
    window->show();
}

// Mouse presses on the window itself are swallowed: the base class handler is not called.
void MainWindow::mousePressEvent(QMouseEvent*) {}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // On the logon screen, closing the window ends the application; elsewhere the close is simply
    // accepted.
    if (logonScreen)
        QCoreApplication::quit();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
}

void MainWindow::onMainClose()
{
    // Cancel hides the window to the tray, except on the logon screen, where there is no tray icon
    // and the application quits.
    if (logonScreen)
        QCoreApplication::quit();
    else
        hide();
}

void MainWindow::onGenerateQrCode()
{
    // A manual request clears the pending automatic one, so a later working state does not start
    // another.
    autoQrCode = false;
    operationManager.add(
        new QrCodeOperation(popupWidgetManager, gui, commandHandler, httpClient, settingsManager, false),
        Operation::StartQueued);
}

void MainWindow::onGenerateQrCodeOnce()
{
    autoQrCode = false;
    // The two QR buttons differ only in the last argument passed to QrCodeOperation.
    operationManager.add(
        new QrCodeOperation(popupWidgetManager, gui, commandHandler, httpClient, settingsManager, true),
        Operation::StartQueued);
}

void MainWindow::onActivateDriver()
{
    // Only the first activation of a run, in practice the automatic one, closes quietly on success.
    const bool quietSuccess = autoActivate;
    autoActivate = false;
    operationManager.add(new ActivateDriverOperation(popupWidgetManager, gui, commandHandler, httpClient,
                                                     settingsManager, quietSuccess),
                         Operation::StartReplace);
}

// The first request of a turn builds its operation at once. Later requests in the same turn only
// overwrite newerRegistration while that operation is still current, and showLatestRegistration
// hands the last of them over. For requests A, B and C in one turn, A gets the operation, and C
// then replaces A's request while B is never shown.
void MainWindow::onCommandEventRegisterRemoteDevice(CommandHandler::CommandEventRegisterRemoteDevice evt)
{
    // Building an operation and restoring the window for every request of a flood would block the event loop;
    // only the last request of a turn can be on screen when the user next looks.
    restoreForRegistration = true;
    // The timer is armed once per turn, whichever branch follows.
    if (!registrationTimer.isActive())
        registrationTimer.start();
    if (runningTurnRegistration()) {
        newerRegistration = std::move(evt);
        return;
    }
    // Started before the window is restored, so that it sees whether the window was in the tray.
    auto* op =
        new RegisterRemoteDeviceOperation(this, popupWidgetManager, gui, commandHandler, std::move(evt));
    // A newly built operation makes any stored newer request stale.
    newerRegistration.reset();
    operationManager.add(op, Operation::StartReplace);
    // Marks this turn's operation until showLatestRegistration ends the turn.
    turnRegistration = op;
}

void MainWindow::onCommandEventCancelRegisterRemoteDevice()
{
    // The driver withdraws its latest request: the one on screen and a newer one not yet asked alike. A
    // window that the withdrawn request would have brought out of the tray stays there, and a shown one is
    // not raised.
    newerRegistration.reset();
    restoreForRegistration = false;
    // Within a burst the question only leaves the screen; whether it ends, or asks a later request of the
    // same turn, is settled when the turn ends, so that requests alternating with withdrawals cost one
    // operation.
    if (auto* op = runningTurnRegistration(); op && op->withdrawQuestion()) {
        // The flag is settled at the end of the turn: the operation is stopped unless a newer
        // request came meanwhile.
        registrationWithdrawn = true;
        return;
    }
    // With no operation of this turn, or one that cannot withdraw its question, the current
    // registration operation is stopped, even one from an earlier turn.
    turnRegistration = nullptr;
    if (auto* op = dynamic_cast<RegisterRemoteDeviceOperation*>(operationManager.curOp()))
        op->stop();
}

void MainWindow::showLatestRegistration()
{
    // Another operation may have replaced the question meanwhile.
    RegisterRemoteDeviceOperation* op = runningTurnRegistration();
    // The turn ends here, so the next request builds a new operation.
    turnRegistration = nullptr;
    // Reads the withdrawal flag and resets it for the next turn in one step.
    const bool withdrawn = std::exchange(registrationWithdrawn, false);
    if (newerRegistration) {
        CommandHandler::CommandEventRegisterRemoteDevice newer = std::move(*newerRegistration);
        newerRegistration.reset();
        // A question answered meanwhile is replaced by the newer request's own operation.
        if (op && !op->replaceRequest(newer))
            operationManager.add(new RegisterRemoteDeviceOperation(this, popupWidgetManager, gui,
                                                                   commandHandler, std::move(newer)),
                                 Operation::StartReplace);
    } else if (withdrawn && op) {
        op->stop();
    }
    // The window is restored once per turn, and only when the turn's last event was a request that
    // was not withdrawn.
    if (restoreForRegistration) {
        restoreForRegistration = false;
        onRestoreWindow();
    }
}

// Non-null only while this turn's operation is still the manager's current one.
RegisterRemoteDeviceOperation* MainWindow::runningTurnRegistration() const
{
    return turnRegistration && operationManager.curOp() == turnRegistration ? turnRegistration.data()
                                                                            : nullptr;
}

void MainWindow::onSecondInstance()
{
    onRestoreWindow();
}

void MainWindow::onSecondInstanceMessage(quint32, QByteArray message)
{
    qDebug().noquote() << "MainWindow::onSecondInstanceMessage:" << QString::fromUtf8(message);
    // QCommandLineParser::parse takes the first word as the program name and ignores it, so the
    // forwarded line must start with one.
    const QStringList words = splitCommandLineArgs(QString::fromUtf8(message));
    if (words.isEmpty())
        return;
    QCommandLineParser parser;
    const QCommandLineOption qrCodeOption(
        QStringLiteral("qr-code"),
        QCoreApplication::translate("main", "Automatic generate QR-code after start."));
    parser.addOption(qrCodeOption);
    parser.parse(words);
    if (!parser.isSet(qrCodeOption))
        return;
    // If the cloud transport is already working, the code is made now. Otherwise autoQrCode lets
    // onCommandHandlerState start it once wsTransport reaches working.
    if (commandHandler.getState().typeStates.state(DriverReaderStateType::wsTransport).state ==
        DriverReaderState::working)
        onGenerateQrCode();
    else
        autoQrCode = true;
}

// Splits on spaces outside double quotes. Quotes are dropped and there are no escapes, and a
// closing quote ends the word even without a following space. For example, x"y z" w gives the
// words "xy z" and "w", and "" alone gives no word.
QStringList MainWindow::splitCommandLineArgs(const QString& commandLine)
{
    QStringList words;
    QString word;
    bool inQuotes = false;
    for (const QChar c : commandLine) {
        if (c == QLatin1Char('"')) {
            if (inQuotes && !word.isEmpty()) {
                words << word;
                word.clear();
            }
            inQuotes = !inQuotes;
        } else if (c == QLatin1Char(' ') && !inQuotes) {
            if (!word.isEmpty()) {
                words << word;
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

void MainWindow::onCommandHandlerState(CommandHandler::FullState state)
{
    qDebug().noquote() << QStringLiteral("MainWindow::onCommandHandlerState: %1").arg(state.state);

    // Drawing every change of a flood would block the event loop and pile up memory; the automatic starts
    // still see every change, so a state that passes within one turn still starts them.
    latestState = state;
    if (!drawTimer.isActive())
        drawTimer.start();

    // onActivateDriver clears autoActivate and onGenerateQrCode clears autoQrCode, so each
    // automatic start happens at most once until its flag is set again.
    if (state.typeStates.state(DriverReaderStateType::reader).state ==
            DriverReaderState::readerNotActivated &&
        autoActivate)
        onActivateDriver();
    if (state.typeStates.state(DriverReaderStateType::wsTransport).state == DriverReaderState::working &&
        autoQrCode)
        onGenerateQrCode();
}

void MainWindow::showLatestState()
{
    // Gray is the default; the show functions may replace the icon and fill the text.
    QIcon* icon = trayIconGray.get();
    QString text;
    if (latestState.state == CommandHandler::StateDriverStateKnown)
        showTransports(latestState, icon, text);
    else
        showLinkState(latestState, icon, text);

    // Without a tray icon yet, the icon and tooltip are kept for showTrayIcon to apply.
    if (trayIcon)
        trayIcon->setIcon(*icon);
    else
        trayCurrentIcon = icon;
    setWindowIcon(*icon);

    QString toolTip = windowTitle();
    // The tooltip is the window title, followed by ". " and the state text when there is any.
    if (!text.isEmpty())
        toolTip += QStringLiteral(". ") + text;
    if (trayIcon)
        trayIcon->setToolTip(toolTip);
    else
        trayToolTip = toolTip;
    // The tray draws the tooltip only on hover; this line tells what it would show.
    qDebug().noquote() << QStringLiteral("MainWindow::onCommandHandlerState: toolTip: %1").arg(toolTip);
}

void MainWindow::showLinkState(const CommandHandler::FullState& state, QIcon*& icon, QString& text)
{
    QString subText;
    QIcon* messageIcon = nullptr;
    // Only the two unavailable states change the tray icon, to the error one. The other states
    // keep gray, and an unlisted state leaves the text empty.
    switch (state.state) {
    case CommandHandler::StateConnecting:
        text = tr("Подключение к драйверу...");
        break;
    case CommandHandler::StateServiceUnavailable:
        text = tr("Не удалось подключиться к службе контроля драйвера");
        subText = tr("Служба не установлена или отключена в диспетчере служб.");
        messageIcon = gui.error.get();
        icon = trayIconErr.get();
        break;
    case CommandHandler::StateDriverUnavailable:
        text = tr("Не удалось подключиться к драйверу");
        subText = tr("Драйвер не установлен или отключен в диспетчере устройств.");
        messageIcon = gui.error.get();
        icon = trayIconErr.get();
        break;
    case CommandHandler::StateDriverConnected:
        text = tr("Подключение к драйверу установлено");
        messageIcon = gui.state_gray.get();
        break;
    default:
        break;
    }

    // States given a message icon get the message page; the others get the plain status page.
    if (messageIcon) {
        ui->widgetMainMessage->setMessage(text, subText, messageIcon);
        ui->widgetStackMain->setCurrentWidget(ui->widgetMainMessage);
    } else {
        ui->widgetMainStatus->setStatus(text);
        ui->widgetStackMain->setCurrentWidget(ui->widgetMainStatus);
    }
}

void MainWindow::showTransports(const CommandHandler::FullState& state, QIcon*& icon, QString& text)
{
    const DriverReaderState::State reader = state.typeStates.state(DriverReaderStateType::reader).state;
    // A reader that is not working gets a single page and no transport view. No config and not
    // activated switch the tray to warning, while none and unknown states keep it gray.
    switch (reader) {
    case DriverReaderState::none:
        text = tr("Считыватель драйвера не запущен");
        ui->widgetMainMessage->setMessage(text, QString(), gui.warning.get());
        ui->widgetStackMain->setCurrentWidget(ui->widgetMainMessage);
        return;
    case DriverReaderState::readerNoConfig:
        text = tr("Драйвер не настроен");
        icon = trayIconWarn.get();
        ui->widgetStackMain->setCurrentWidget(ui->widgetDriverNotConfigured);
        return;
    case DriverReaderState::readerNotActivated:
        text = tr("Драйвер не зарегистрирован");
        icon = trayIconWarn.get();
        ui->widgetStackMain->setCurrentWidget(ui->widgetDriverNotActivated);
        return;
    case DriverReaderState::working:
        break;
    default:
        // An unknown reader state is shown by its number.
        text = QStringLiteral("driver state: %1").arg(reader);
        ui->widgetMainStatus->setStatus(text);
        ui->widgetStackMain->setCurrentWidget(ui->widgetMainStatus);
        return;
    }

    ui->widgetStackMain->setCurrentWidget(ui->widgetContentTransport);
    // The order matters: when both transports are in error, errorText ends as the local server's
    // title.
    const TransportView views[] = {
        {DriverReaderStateType::wsTransport,
         tr("Облачный сервер"),
         ui->widgetStackWsClient,
         ui->widgetWsClientNone,
         ui->widgetWsClientMessage,
         ui->widgetWsClientNorm,
         ui->iconWsClientCard,
         gui.transport_cloud.get(),
         {DriverReaderState::wsClientConnecting, DriverReaderState::wsClientError},
         tr("Драйвер не подключен к серверу")},
        {DriverReaderStateType::wsServer,
         tr("Локальный сервер"),
         ui->widgetStackWsServer,
         ui->widgetWsServerNone,
         ui->widgetWsServerMessage,
         ui->widgetWsServerNorm,
         ui->iconWsServerCard,
         gui.transport_server.get(),
         {DriverReaderState::wsServerError},
         tr("Ошибка запуска локального сервера")},
    };
    bool card = false;
    bool error = false;
    QString errorText;
    for (const TransportView& view : views) {
        const auto transport = state.typeStates.state(view.type);
        // A transport in state none leaves the transport list and shows its empty page.
        if (transport.state == DriverReaderState::none) {
            transportList.removeItem(view.type);
            view.stack->setCurrentWidget(view.nonePage);
            continue;
        }
        QStandardItem* item = transportList.getOrAddItem(view.type, view.caption);
        // cardExists is tested before the error states, so a card takes precedence.
        if (transport.state == DriverReaderState::cardExists) {
            item->setIcon(*gui.state_card);
            showPicture(view.picture, gui.state_card.get());
            view.stack->setCurrentWidget(view.normPage);
            card = true;
        } else if (view.errorStates.contains(transport.state)) {
            item->setIcon(*gui.warning);
            view.messagePage->setMessage(view.errorTitle, QString::fromStdString(transport.message),
                                         gui.warning.get());
            view.stack->setCurrentWidget(view.messagePage);
            error = true;
            errorText = view.errorTitle;
        } else if (transport.state == DriverReaderState::working) {
            item->setIcon(*view.workingIcon);
            showPicture(view.picture, view.workingIcon);
            view.stack->setCurrentWidget(view.normPage);
        } else {
            item->setIcon(*gui.state_gray);
            view.stack->setCurrentWidget(view.nonePage);
        }

        // The discovery row is updated only while the local server is working or has a card.
        // Otherwise it keeps its last visibility, which is hidden from initUi until first shown.
        if (view.type == DriverReaderStateType::wsServer &&
            (transport.state == DriverReaderState::working ||
             transport.state == DriverReaderState::cardExists)) {
            const auto discovery = state.typeStates.state(DriverReaderStateType::discoveryServer);
            if (discovery.state == DriverReaderState::discoveryError) {
                showPicture(ui->iconDiscoveryServiceCard, gui.warning.get());
                PeerText::setOnLabel(*ui->labelDiscoveryServiceMessage,
                                     QString::fromStdString(discovery.message));
                ui->widgetDiscoveryService->show();
            } else {
                ui->widgetDiscoveryService->hide();
            }
        }
    }

    // For the tray, a card on any transport beats an error, and an error beats the normal icon,
    // which comes with no text.
    if (card) {
        icon = trayIconCard.get();
        text = tr("Подключена карта");
    } else if (error) {
        icon = trayIconWarn.get();
        text = errorText;
    } else {
        icon = trayIconNorm.get();
    }
}
