/*
 * Checks that driver state changes arriving faster than the window draws are coalesced, each turn
 * drawn once with its last state, by counting the window's icon change events. Direct bursts go
 * through the fixture's emitWithoutDrawing and are ended by drawState. Raw floods are written as
 * framed JSON updates to the loopback driver service. One test checks that the automatic
 * activation and QR code starts still react to every state in a burst, not only to the one drawn.
 */
#include "ActivateDriverOperation.h"
#include "MainWindowFixture.h"
#include "QrCodeOperation.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The reader works in all three sets, so only the cloud transport's state differs between them.
const MainWindowFixture::TypeStates cloudWorking = {
    {DriverReaderStateType::reader, DriverReaderState::working, ""},
    {DriverReaderStateType::wsTransport, DriverReaderState::working, ""}};
const MainWindowFixture::TypeStates cloudError = {
    {DriverReaderStateType::reader, DriverReaderState::working, ""},
    {DriverReaderStateType::wsTransport, DriverReaderState::wsClientError, "refused"}};
const MainWindowFixture::TypeStates cloudCard = {
    {DriverReaderStateType::reader, DriverReaderState::working, ""},
    {DriverReaderStateType::wsTransport, DriverReaderState::cardExists, ""}};

// Counts how often the window's icon is set: once for every state that the window draws.
class IconChanges : public QObject
{
public:
    explicit IconChanges(QWidget& window) { window.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowIconChange)
            ++count;
        return false;
    }
};

// Builds one framed update with a working reader and the given cloud state; the message is sent
// with every state, even a working one.
QByteArray stateFrame(const char* cloudState)
{
    const QJsonObject types{{"reader", QJsonObject{{"state", "working"}}},
                            {"wsTransport", QJsonObject{{"state", cloudState}, {"message", "refused"}}}};
    const QJsonObject update{
        {"cmd", "update"}, {"status", "ok"}, {"state", QJsonObject{{"readers", QJsonArray{types}}}}};
    return LoopbackDriverService::frame(QJsonDocument(update).toJson(QJsonDocument::Compact));
}

class MainWindowStateFlood : public MainWindowFixture
{
protected:
    void emitWithoutDrawing(const TypeStates& types)
    {
        // Fixes the link state to StateDriverStateKnown, so callers pass only the reader type
        // states.
        MainWindowFixture::emitWithoutDrawing(CommandHandler::StateDriverStateKnown, types);
    }

    bool showsCard() const
    {
        // Both the page and the window icon must show the card, so a half-drawn state does not
        // pass.
        return currentPage("widgetStackWsClient") == widget("widgetWsClientNorm") &&
               image(window->windowIcon()) == image(":/images/state_card.png");
    }
};

} // namespace

TEST_F(MainWindowStateFlood, ABurstInOneTurnIsDrawnOnceWithItsLastState)
{
    // Draws the fixture's initial state before counting starts, so its icon change is not counted.
    drawState();
    IconChanges drawn(*window);
    // Alternates between the error and the working states 500 times and then ends on the card.
    // Nothing returns to the event loop in between.
    for (int i = 0; i < 500; ++i)
        emitWithoutDrawing(i % 2 ? cloudWorking : cloudError);
    emitWithoutDrawing(cloudCard);
    EXPECT_EQ(drawn.count, 0) << "nothing is drawn inside the burst";

    drawState();
    EXPECT_EQ(drawn.count, 1);
    EXPECT_TRUE(showsCard());
    EXPECT_EQ(MainWindowTestAccess::trayToolTip(*window), "Панель управления Orvanta. Подключена карта");

    drawState();
    EXPECT_EQ(drawn.count, 1) << "a turn without changes draws nothing";
}

// The automatic starts fire on the first state that asks for them, even when a later state of the same turn
// is the one drawn.
TEST_F(MainWindowStateFlood, AutomaticStartsSeeEveryChangeOfABurst)
{
    ASSERT_NO_FATAL_FAILURE(createWindow(false, true));
    // The three emissions form one burst: an unactivated reader followed by two cloud states. Only
    // the last of them, the cloud error, is drawn.
    emitWithoutDrawing({{DriverReaderStateType::reader, DriverReaderState::readerNotActivated, ""}});
    emitWithoutDrawing(cloudWorking);
    emitWithoutDrawing(cloudError);
    drawState();
    EXPECT_EQ(currentPage("widgetStackWsClient"), widget("widgetWsClientMessage"));
    EXPECT_NE(dynamic_cast<ActivateDriverOperation*>(running()), nullptr);
    // Ending the activation lets the queued QR code operation start next.
    endRunning();
    EXPECT_NE(dynamic_cast<QrCodeOperation*>(running()), nullptr)
        << "the QR code was queued behind the activation";
    endRunning();

    // Both starts were used up by the burst.
    emitWithoutDrawing({{DriverReaderStateType::reader, DriverReaderState::readerNotActivated, ""}});
    emitWithoutDrawing(cloudWorking);
    drawState();
    EXPECT_EQ(running(), nullptr);
}

TEST_F(MainWindowStateFlood, AFloodFromTheDriverEndsOnItsLastStateWithFewDraws)
{
    constexpr int frames = 20000;
    const QByteArray working = stateFrame("working");
    const QByteArray error = stateFrame("wsClientError");
    QByteArray flood;
    // Odd indices get the working frame and even ones the error, so the 20,000 frames alternate
    // starting with an error. The card frame makes 20,001 in all, and the test allows fewer than
    // 2,000 draws.
    for (int i = 0; i < frames; ++i)
        flood += i % 2 ? working : error;
    flood += stateFrame("cardExists");

    IconChanges drawn(*window);
    service->writeRaw(flood);
    // A generous deadline: drawing every change took minutes for such a flood.
    ASSERT_TRUE(waitUntil([this] { return showsCard(); }, 60000));
    // The frames arrive in a few large reads; one draw per frame would be frames + 1.
    EXPECT_LT(drawn.count, frames / 10);
}
