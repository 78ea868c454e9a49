/*
 * Builds a test bench for operations: the main form on a plain QMainWindow, the popup manager,
 * icons, the operation and settings managers, and a command client linked to a loopback driver
 * service. The constructor waits until the handler reports a connected state. The destructor takes
 * things down so that operations go before what they reference. Helpers push driver updates, reply
 * to commands, hand out received commands one at a time from a queue, and read popup label texts.
 */
#include "OperationFixture.h"

#include "CloudSim.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>

OperationFixture::OperationFixture(bool logonScreen)
{
    // The form must exist before popup.initUi(), which works on its widgets.
    ui.setupUi(&window);
    popup.initUi();
    GUI::initResources();
    gui.load();
    // The manager is created before the settings manager, which takes it by reference.
    manager = std::make_unique<OperationManager>();
    settings = std::make_unique<SettingsManager>(&window, *manager, popup, gui, handler, logonScreen);
    settings->initUi();
    client.start();
    // EXPECT rather than ASSERT: in a constructor a failed wait only marks the test failed, and
    // setup continues.
    EXPECT_TRUE(driver.waitForClient());
    EXPECT_TRUE(waitUntil([this] { return CommandHandler::isStateConnected(handler.getState().state); }));
}

OperationFixture::~OperationFixture()
{
    // Operations hold references to the collaborators below: they go first.
    settings.reset();
    manager.reset();
    // Destroys, while the client still runs, any operation that called deleteLater() during the
    // test or the resets above.
    runDeletes();
    client.stop();
}

void OperationFixture::pushDriverConfig(const QString& apiAddress, const QString& login,
                                        const QString& password, const QString& readerState)
{
    // Builds one reader whose transport carries the given API address and credentials, with the
    // proxy off and the reader and cloud transport in the given and working states.
    const QJsonObject transport{{"address", "wss://transport.test"},
                                {"apiAddress", apiAddress},
                                {"login", login},
                                {"password", password}};
    const QJsonObject config{{"readers", QJsonArray{QJsonObject{{"transport", transport}}}},
                             {"settings", QJsonObject{{"proxy", QJsonObject{{"type", "off"}}}}}};
    const QJsonObject states{{"reader", QJsonObject{{"state", readerState}}},
                             {"wsTransport", QJsonObject{{"state", "working"}}}};
    driver.sendObject(QJsonObject{{"cmd", "update"},
                                  {"status", "ok"},
                                  {"config", config},
                                  {"state", QJsonObject{{"readers", QJsonArray{states}}}}});
    QString expected = apiAddress.toLower();
    while (expected.endsWith('/'))
        expected.chop(1);
    // Matching the address too keeps an earlier known state, left from a previous push, from
    // ending the wait early.
    EXPECT_TRUE(waitUntil([&] {
        return handler.getState().state == CommandHandler::StateDriverStateKnown &&
               handler.driverConfig().reader.transport.apiAddress == expected;
    }));
}

QJsonObject OperationFixture::nextCommand(int timeoutMs)
{
    // Only waits when the queue is empty; waitForObjects may return several objects, and the
    // extras stay queued for later calls.
    if (received.isEmpty()) {
        for (const QJsonObject& object : driver.waitForObjects(1, timeoutMs))
            received.enqueue(object);
    }
    return received.isEmpty() ? QJsonObject() : received.dequeue();
}

bool OperationFixture::noCommandFor(int ms)
{
    processEventsFor(ms);
    // Checks with a 1 ms timeout, so a command already queued from earlier also makes this false.
    return nextCommand(1).isEmpty();
}

void OperationFixture::replyOk(const QJsonObject& command)
{
    // Echoing cmd and id lets the client match the reply to its request.
    driver.sendObject(
        QJsonObject{{"cmd", command.value("cmd")}, {"id", command.value("id")}, {"status", "ok"}});
}

void OperationFixture::replyError(const QJsonObject& command, const QString& errorMessage)
{
    driver.sendObject(QJsonObject{{"cmd", command.value("cmd")},
                                  {"id", command.value("id")},
                                  {"status", "error"},
                                  {"errorMessage", errorMessage}});
}

bool OperationFixture::waitForHandedOn(int count)
{
    // handedOn is never cleared, so count is the total since the fixture was built, not the number
    // since the last call.
    if (!waitUntil([&] { return handedOn.size() >= count; }))
        return false;
    QCoreApplication::processEvents();
    return true;
}

bool OperationFixture::waitForPopupPage(QWidget* page, int timeoutMs)
{
    return waitUntil([&] { return popupShown() && popupPage() == page; }, timeoutMs);
}

QString OperationFixture::messageText() const
{
    return ui.widgetPopupMessage->findChild<QLabel*>("labelMessageText")->text();
}

QString OperationFixture::messageSubText() const
{
    return ui.widgetPopupMessage->findChild<QLabel*>("labelMessageSubText")->text();
}

QString OperationFixture::statusText() const
{
    return ui.widgetPopupStatus->findChild<QLabel*>("labelStatusText")->text();
}

void OperationFixture::runDeletes()
{
    // Delivers only deferred-delete events, for every receiver, without running other posted work.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString OperationFixture::requestHeader(const QJsonObject& request, const QString& name)
{
    const QStringList values = CloudSim::headerValues(request, name);
    // A header the request lacks gives a null string.
    return values.isEmpty() ? QString() : values.first();
}

QJsonObject OperationFixture::requestBody(const QJsonObject& request)
{
    // A body that is not valid JSON, or not an object, gives an empty object.
    return QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
}
