/*
 * Checks that floods of device registration requests and their withdrawals end with at most one
 * question on screen, the one for the last request still pending. The window comes out of the tray
 * at most once, and the driver gets a confirmation only for questions that were asked and
 * confirmed. Events reach the handler either as direct signal emissions or as raw frames written
 * to the loopback driver service, and drawState separates one event-loop turn from the next. The
 * fixture records the RegisterRemoteDeviceOperation running after each request signal, so the
 * tests can count how many distinct operations a burst built.
 */
#include "MainWindowFixture.h"
#include "RegisterRemoteDeviceOperation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds the event as the handler emits it, with the raw JSON and the parsed fields carrying the
// same name and kind.
CommandHandler::CommandEventRegisterRemoteDevice request(const QString& displayName, bool once)
{
    CommandHandler::CommandEventRegisterRemoteDevice evt;
    evt.event = QJsonObject{{"type", "registerRemoteDevice"}, {"displayName", displayName}, {"once", once}};
    evt.displayName = displayName;
    evt.once = once;
    return evt;
}

// Counts the window's Show events: once for every time it comes out of the tray.
class ShowCount : public QObject
{
public:
    // The filter counts only from construction on, so a test creates it after the window is hidden
    // or has already been shown. Returning false from eventFilter lets every event reach the
    // window unchanged.
    explicit ShowCount(QWidget& window) { window.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

class MainWindowRegistrationFlood : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // Connected after the window's own slot, so it sees the operation that each request left running.
        const auto record = [this] {
            // The cast yields null when nothing is running or when the running operation is of
            // another kind, and neither case is recorded.
            if (auto* op = dynamic_cast<RegisterRemoteDeviceOperation*>(running()))
                built.insert(op);
        };
        QObject::connect(handler, &CommandHandler::commandEventRegisterRemoteDevice, window.get(), record);
    }

    // The operations built so far, as seen after each request and now.
    int operationsBuilt()
    {
        // Also samples the operation running now, so one started after the last request signal is
        // counted too. The set keeps each pointer once however often it is seen.
        if (auto* op = dynamic_cast<RegisterRemoteDeviceOperation*>(running()))
            built.insert(op);
        return static_cast<int>(built.size());
    }

    bool asks(const QString& displayName) const
    {
        // The name is matched with its bold tags, so asks("d1") does not match a question about
        // "d1000".
        return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup") &&
               currentPage("widgetStackPopup") == widget("widgetPopupRegisterRemoteDevice") &&
               labelText("widgetPopupRegisterRemoteDevice", "labelRRDSubMessage")
                   .contains("<b>" + displayName + "</b>");
    }

    // Distinct operations seen, compared by address only.
    std::set<QObject*> built;
};

} // namespace

TEST_F(MainWindowRegistrationFlood, ABurstInOneTurnBuildsOneOperationForItsLastRequest)
{
    // Hiding first puts the window in the tray, so the Show count measures how often the requests
    // bring it out.
    window->hide();
    ShowCount shown(*window);
    // All 501 emissions run within one turn without returning to the event loop. The once flag
    // alternates so that the superseded requests are of both kinds, while the last one asks for a
    // registration.
    for (int i = 0; i < 500; ++i)
        emit handler->commandEventRegisterRemoteDevice(request(QString("device %1").arg(i), i % 2 == 0));
    emit handler->commandEventRegisterRemoteDevice(request("last device", false));
    ASSERT_TRUE(waitUntil([this] { return asks("last device") && window->isVisible(); }));
    EXPECT_EQ(operationsBuilt(), 1);
    EXPECT_EQ(shown.count, 1);
    EXPECT_EQ(labelText("widgetPopupRegisterRemoteDevice", "labelRRDMessage"),
              "Регистрация мобильного устройства");
}

namespace {

// One turn's events: "r NAME" a registration request, "o NAME" one with "once", "c" the withdrawal, "y" the
// user's confirmation of the question on screen (given before the turn ends), "-" a check that no question is
// on screen at that point.
using Turn = std::vector<std::string>;

// `requests` requests named d1 to d<requests>, each but the last followed by its withdrawal; the last one too
// when the turn ends in a withdrawal.
Turn alternating(int requests, bool endsInAWithdrawal)
{
    Turn turn;
    // For example, alternating(3, false) gives r d1, c, r d2, c, r d3, and alternating(3, true)
    // adds a final c.
    for (int i = 1; i <= requests; ++i) {
        turn.push_back("r d" + std::to_string(i));
        if (i < requests || endsInAWithdrawal)
            turn.push_back("c");
    }
    return turn;
}

// Takes the head by value and appends the tail to that copy, so both operands are left as they
// were.
Turn operator+(Turn head, const Turn& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One scenario: built counts only the turn's own operations, and windowShown is compared with the
// window's visibility once the turn is over.
struct BurstCase
{
    const char* name;
    // A question asked, and left open, in an earlier turn, or none.
    const char* earlier;
    Turn turn;
    int built;                         // operations built in the turn
    const char* asked;                 // the question open after the turn, or none
    bool once;                         // its kind
    bool windowShown;                  // the window started in the tray
    std::vector<const char*> answered; // names of the confirmations the driver got, in order
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const BurstCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegistrationBurst : public MainWindowRegistrationFlood, public testing::WithParamInterface<BurstCase>
{};

} // namespace

TEST_P(RegistrationBurst, EndsAsTheDriverLeftItWithOneOperationForTheLastRequest)
{
    const BurstCase& c = GetParam();
    window->hide();
    // The earlier question gets its own turn and must be on screen before the burst starts.
    // Clearing built afterwards keeps its operation out of the turn's count.
    if (c.earlier) {
        emit handler->commandEventRegisterRemoteDevice(request(c.earlier, false));
        ASSERT_TRUE(waitUntil([&] { return asks(c.earlier) && window->isVisible(); }));
        built.clear();
    }
    // Created after the earlier question brought the window out, so only a show caused by the turn
    // itself is counted.
    ShowCount shown(*window);
    for (const std::string& word : c.turn) {
        const QString step = QString::fromStdString(word);
        // The prefix picks the kind and the rest of the word is the name. Any word not matched
        // below, that is "y", clicks the confirm button.
        if (step.startsWith("r ") || step.startsWith("o "))
            emit handler->commandEventRegisterRemoteDevice(request(step.mid(2), step.startsWith("o ")));
        else if (step == "c")
            emit handler->commandEventCancelRegisterRemoteDevice();
        else if (step == "-")
            EXPECT_NE(currentPage("widgetStackGeneral"), widget("widgetGeneralPopup"))
                << "a withdrawn question";
        else
            widget<QPushButton>("buttonPopupApply")->click();
    }
    // Ends the turn, so the coalesced handling runs before the final checks.
    drawState();
    if (c.asked) {
        ASSERT_TRUE(waitUntil([&] { return asks(c.asked); }));
    } else {
        EXPECT_NE(currentPage("widgetStackGeneral"), widget("widgetGeneralPopup"));
    }
    EXPECT_EQ(operationsBuilt(), c.built);
    EXPECT_EQ(window->isVisible(), c.windowShown);
    EXPECT_LE(shown.count, 1) << "the window comes out of the tray once at most";

    std::vector<const char*> answered = c.answered;
    if (c.asked) {
        EXPECT_EQ(labelText("widgetPopupRegisterRemoteDevice", "labelRRDMessage"),
                  c.once ? "Подключение мобильного устройства" : "Регистрация мобильного устройства");
        // Confirming the open question adds it as the last command the driver should receive.
        widget<QPushButton>("buttonPopupApply")->click();
        answered.push_back(c.asked);
    }
    const QVector<QJsonObject> commands = service->waitForObjects(static_cast<int>(answered.size()));
    // Checked fatally first, so the loop below never indexes past the received commands.
    ASSERT_EQ(commands.size(), static_cast<int>(answered.size()));
    for (size_t i = 0; i < answered.size(); ++i) {
        EXPECT_EQ(commands[i].value("displayName").toString(), answered[i]);
        EXPECT_EQ(commands[i].value("accept"), true);
    }
    if (c.asked) {
        // Only the final confirmation is checked for its kind; the earlier ones are checked by
        // name and acceptance alone.
        EXPECT_EQ(commands.back().value("once"), c.once);
    }
    // Waits another 300 ms for a single extra command; an empty result means no request that was
    // never asked was answered.
    EXPECT_TRUE(service->waitForObjects(1, 300).isEmpty()) << "nothing for the requests never asked";
}

// For example, in AnsweredBeforeTheTurnEnds, "first" is asked and confirmed within the turn,
// giving one command and one operation. "second" is then superseded by "third", which builds the
// second operation and stays open as a once question.
INSTANTIATE_TEST_SUITE_P(
    Bursts, RegistrationBurst,
    testing::Values(
        BurstCase{"LastRequestIsAsked", nullptr, {"o first", "r second"}, 1, "second", false, true, {}},
        BurstCase{"OnceFollowsTheLastRequest", nullptr, {"r first", "o second"}, 1, "second", true, true, {}},
        BurstCase{"WithdrawnWithinTheTurnStaysInTheTray",
                  nullptr,
                  {"r first", "r second", "c", "-"},
                  1,
                  nullptr,
                  false,
                  false,
                  {}},
        BurstCase{"AskedAgainAfterAWithdrawal",
                  nullptr,
                  {"r first", "c", "-", "r second", "o third"},
                  1,
                  "third",
                  true,
                  true,
                  {}},
        BurstCase{"QuestionOnScreenIsWithdrawn",
                  "earlier",
                  {"c", "r second", "r third"},
                  1,
                  "third",
                  false,
                  true,
                  {}},
        BurstCase{"AnsweredBeforeTheTurnEnds",
                  nullptr,
                  {"r first", "y", "r second", "o third"},
                  2,
                  "third",
                  true,
                  true,
                  {"first"}},
        BurstCase{"WithdrawnAfterItsAnswer",
                  nullptr,
                  {"r first", "y", "c", "r second", "c", "o third"},
                  2,
                  "third",
                  true,
                  true,
                  {"first"}},
        BurstCase{"AlternatingWithWithdrawalsAsksTheLast",
                  nullptr,
                  alternating(1000, false),
                  1,
                  "d1000",
                  false,
                  true,
                  {}},
        BurstCase{"AlternatingWithWithdrawalsEndsWithNoQuestion",
                  nullptr,
                  alternating(1000, true),
                  1,
                  nullptr,
                  false,
                  false,
                  {}},
        BurstCase{"QuestionOnScreenWithdrawnThenAlternating",
                  "earlier",
                  Turn{"c"} + alternating(1000, false),
                  1,
                  "d1000",
                  false,
                  true,
                  {}},
        BurstCase{"QuestionOnScreenWithdrawnWithTheAlternation",
                  "earlier",
                  Turn{"c"} + alternating(1000, true),
                  1,
                  nullptr,
                  false,
                  false,
                  {}}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

namespace {

// Frames of `events` registration events each, the requests named d<frame>-<index>; with `alternating`, every
// other event is the withdrawal of the request before it.
QByteArray eventFrames(int frames, int events, bool alternating)
{
    // Each frame is one compact JSON update wrapped by LoopbackDriverService::frame, and all
    // frames are concatenated. For example, eventFrames(1, 3, true) holds the request d0-0, a
    // withdrawal, and then the request d0-2, so an odd event count ends on a request and an even
    // one on a withdrawal.
    QByteArray flood;
    for (int f = 0; f < frames; ++f) {
        QJsonArray list;
        for (int i = 0; i < events; ++i)
            list.append(alternating && i % 2 == 1
                            ? QJsonObject{{"type", "cancelRegisterRemoteDevice"}}
                            : QJsonObject{{"type", "registerRemoteDevice"},
                                          {"displayName", QString("d%1-%2").arg(f).arg(i)}});
        const QJsonObject update{
            {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", list}}}};
        flood += LoopbackDriverService::frame(QJsonDocument(update).toJson(QJsonDocument::Compact));
    }
    return flood;
}

class AlternatingFrames : public MainWindowRegistrationFlood, public testing::WithParamInterface<bool>
{};

} // namespace

TEST_F(MainWindowRegistrationFlood, FramesFullOfRequestsFromTheDriverEndOnTheLastOne)
{
    constexpr int frames = 3;
    constexpr int events = 15000;
    // 45,000 requests are written at once; the last is named d2-14999.
    service->writeRaw(eventFrames(frames, events, false));
    const QString last = QString("d%1-%2").arg(frames - 1).arg(events - 1);
    // A generous deadline: the old handling took seconds per frame.
    ASSERT_TRUE(waitUntil([&] { return asks(last); }, 60000));
    // At most one operation for each turn; one for each request would be frames * events.
    EXPECT_LE(operationsBuilt(), frames);

    // Confirming must produce exactly one command, and it names the last request.
    widget<QPushButton>("buttonPopupApply")->click();
    const QVector<QJsonObject> commands = service->waitForObjects(1);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].value("displayName").toString(), last);
}

TEST_P(AlternatingFrames, RequestsAndWithdrawalsFromTheDriverEndOnTheLastWord)
{
    const bool endsInAWithdrawal = GetParam();
    window->hide();
    int withdrawals = 0;
    // Counts every withdrawal the handler signals, so the test can tell when all of them have been
    // handled.
    QObject::connect(handler, &CommandHandler::commandEventCancelRegisterRemoteDevice, window.get(),
                     [&] { ++withdrawals; });
    constexpr int frames = 3;
    // With the alternation, the even count ends each frame on a withdrawal and the odd count ends
    // it on a request.
    const int events = endsInAWithdrawal ? 15000 : 15001;
    service->writeRaw(eventFrames(frames, events, true));

    if (endsInAWithdrawal) {
        // 3 frames of 15,000 events hold 22,500 withdrawals. Once all of them have been signalled
        // and no operation is left running, the flood is over.
        ASSERT_TRUE(waitUntil([&] { return withdrawals == frames * events / 2 && !running(); }, 60000));
        EXPECT_NE(currentPage("widgetStackGeneral"), widget("widgetGeneralPopup"));
        EXPECT_FALSE(window->isVisible());
    } else {
        const QString last = QString("d%1-%2").arg(frames - 1).arg(events - 1);
        ASSERT_TRUE(waitUntil([&] { return asks(last) && window->isVisible(); }, 60000));
        widget<QPushButton>("buttonPopupApply")->click();
        const QVector<QJsonObject> commands = service->waitForObjects(1);
        ASSERT_EQ(commands.size(), 1);
        EXPECT_EQ(commands[0].value("displayName").toString(), last);
    }
    // At most one operation for each turn; one for each request would be half of frames * events.
    EXPECT_LE(operationsBuilt(), frames);
    EXPECT_TRUE(service->waitForObjects(1, 300).isEmpty()) << "nothing for the withdrawn requests";
}

INSTANTIATE_TEST_SUITE_P(Frames, AlternatingFrames, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "EndingInAWithdrawal" : "EndingInARequest";
                         });

namespace {

// Whether the withdrawals come in the question's own turn.
class RepeatedWithdrawal : public MainWindowRegistrationFlood, public testing::WithParamInterface<bool>
{};

} // namespace

TEST_P(RepeatedWithdrawal, LeavesThePageShownBeforeTheQuestion)
{
    // The settings page is opened first, so the test can check that the withdrawal brings it back
    // rather than some other page.
    widget<QPushButton>("buttonSettings")->click();
    ASSERT_EQ(currentPage("widgetStackGeneral"), widget("widgetGeneralSettings"));
    emit handler->commandEventRegisterRemoteDevice(request("first", false));
    // Checked without waiting: the question is already on screen within the signal's own turn.
    ASSERT_TRUE(asks("first"));
    // For the later-turn case, drawState ends the question's turn before the withdrawals arrive.
    if (!GetParam())
        drawState();

    emit handler->commandEventCancelRegisterRemoteDevice();
    // The second withdrawal finds no question left, and it must not move the page that the first
    // one restored.
    emit handler->commandEventCancelRegisterRemoteDevice();
    drawState();
    EXPECT_EQ(currentPage("widgetStackGeneral"), widget("widgetGeneralSettings"));
}

INSTANTIATE_TEST_SUITE_P(Turns, RepeatedWithdrawal, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheQuestionsTurn" : "InALaterTurn";
                         });
