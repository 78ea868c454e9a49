#include "MainWindowFixture.h"
#include "RegisterRemoteDeviceOperation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <set>

namespace {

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
            if (auto* op = dynamic_cast<RegisterRemoteDeviceOperation*>(running()))
                built.insert(op);
        };
        QObject::connect(handler, &CommandHandler::commandEventRegisterRemoteDevice, window.get(), record);
    }

    // The operations built so far, as seen after each request and now.
    int operationsBuilt()
    {
        if (auto* op = dynamic_cast<RegisterRemoteDeviceOperation*>(running()))
            built.insert(op);
        return static_cast<int>(built.size());
    }

    bool asks(const QString& displayName) const
    {
        return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup") &&
               currentPage("widgetStackPopup") == widget("widgetPopupRegisterRemoteDevice") &&
               labelText("widgetPopupRegisterRemoteDevice", "labelRRDSubMessage")
                   .contains("<b>" + displayName + "</b>");
    }

    std::set<QObject*> built;
};

} // namespace

TEST_F(MainWindowRegistrationFlood, ABurstInOneTurnBuildsOneOperationForItsLastRequest)
{
    window->hide();
    ShowCount shown(*window);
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
// user's confirmation of the question on screen (given before the turn ends).
struct BurstCase
{
    const char* name;
    // A question asked, and left open, in an earlier turn, or none.
    const char* earlier;
    std::vector<const char*> turn;
    int built;                         // operations built in the turn
    const char* asked;                 // the question open after the turn, or none
    bool once;                         // its kind
    bool windowShown;                  // the window started in the tray
    std::vector<const char*> answered; // names of the confirmations the driver got, in order
};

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
    if (c.earlier) {
        emit handler->commandEventRegisterRemoteDevice(request(c.earlier, false));
        ASSERT_TRUE(waitUntil([&] { return asks(c.earlier) && window->isVisible(); }));
        built.clear();
    }
    for (const QString step : c.turn) {
        if (step.startsWith("r ") || step.startsWith("o "))
            emit handler->commandEventRegisterRemoteDevice(request(step.mid(2), step.startsWith("o ")));
        else if (step == "c")
            emit handler->commandEventCancelRegisterRemoteDevice();
        else
            widget<QPushButton>("buttonPopupApply")->click();
    }
    drawState();
    if (c.asked) {
        ASSERT_TRUE(waitUntil([&] { return asks(c.asked); }));
    } else {
        EXPECT_NE(currentPage("widgetStackGeneral"), widget("widgetGeneralPopup"));
    }
    EXPECT_EQ(operationsBuilt(), c.built);
    EXPECT_EQ(window->isVisible(), c.windowShown);

    std::vector<const char*> answered = c.answered;
    if (c.asked) {
        EXPECT_EQ(labelText("widgetPopupRegisterRemoteDevice", "labelRRDMessage"),
                  c.once ? "Подключение мобильного устройства" : "Регистрация мобильного устройства");
        widget<QPushButton>("buttonPopupApply")->click();
        answered.push_back(c.asked);
    }
    const QVector<QJsonObject> commands = service->waitForObjects(static_cast<int>(answered.size()));
    ASSERT_EQ(commands.size(), static_cast<int>(answered.size()));
    for (size_t i = 0; i < answered.size(); ++i) {
        EXPECT_EQ(commands[i].value("displayName").toString(), answered[i]);
        EXPECT_EQ(commands[i].value("accept"), true);
    }
    if (c.asked) {
        EXPECT_EQ(commands.back().value("once"), c.once);
    }
    EXPECT_TRUE(service->waitForObjects(1, 300).isEmpty()) << "nothing for the requests never asked";
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, RegistrationBurst,
    testing::Values(
        BurstCase{"LastRequestIsAsked", nullptr, {"o first", "r second"}, 1, "second", false, true, {}},
        BurstCase{"OnceFollowsTheLastRequest", nullptr, {"r first", "o second"}, 1, "second", true, true, {}},
        BurstCase{"WithdrawnWithinTheTurnStaysInTheTray",
                  nullptr,
                  {"r first", "r second", "c"},
                  1,
                  nullptr,
                  false,
                  false,
                  {}},
        BurstCase{"AskedAgainAfterAWithdrawal",
                  nullptr,
                  {"r first", "c", "r second", "o third"},
                  2,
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
                  {"first"}}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowRegistrationFlood, FramesFullOfRequestsFromTheDriverEndOnTheLastOne)
{
    constexpr int frames = 3;
    constexpr int events = 15000;
    QByteArray flood;
    for (int f = 0; f < frames; ++f) {
        QJsonArray list;
        for (int i = 0; i < events; ++i)
            list.append(QJsonObject{{"type", "registerRemoteDevice"},
                                    {"displayName", QString("d%1-%2").arg(f).arg(i)}});
        const QJsonObject update{
            {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", list}}}};
        flood += LoopbackDriverService::frame(QJsonDocument(update).toJson(QJsonDocument::Compact));
    }
    service->writeRaw(flood);
    const QString last = QString("d%1-%2").arg(frames - 1).arg(events - 1);
    // A generous deadline: the old handling took seconds per frame.
    ASSERT_TRUE(waitUntil([&] { return asks(last); }, 60000));
    // At most one operation for each turn; one for each request would be frames * events.
    EXPECT_LE(operationsBuilt(), frames);

    widget<QPushButton>("buttonPopupApply")->click();
    const QVector<QJsonObject> commands = service->waitForObjects(1);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].value("displayName").toString(), last);
}
