/*
 * Checks that text coming from the driver or the cloud is shown literally and cut to a limit,
 * along each road that puts it into the main window. The roads are the cloud error popup, the
 * status popup, transport, local-server and discovery errors, a device name in the registration
 * question, and a driver error reply. Each Entry value names one road. show() sends the text along
 * it and returns the label that displays it, and rendered() turns that label into the plain text a
 * user would see. A separate test covers PeerText::shown's cutting rule directly.
 */
#include "PeerText.h"
#include "ApiError.h"
#include "MainWindowFixture.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTextDocument>

namespace {

// Heading, styling, an image and an unclosed table: if a label interpreted this, the rendered text
// would lose the tags, so contains(Markup) holds only when the text is shown as written.
const QString Markup =
    R"(<h1 style="color:red">Срочно позвоните</h1><img src="http://example.invalid/a.png"><table><tr><td>x)";

// About 1 MiB of words that never repeat, small enough for one driver frame with its envelope.
QString longText()
{
    QString text;
    // Appends numbers until the length reaches 1 MiB minus 1024, so the result overshoots that
    // bound by at most one number and a space.
    for (int n = 0; text.size() < (1 << 20) - 1024; ++n)
        text += QString::number(n) + QLatin1Char(' ');
    return text;
}

// What a label shows: its text as set, or what its markup renders.
QString rendered(const QLabel& label)
{
    // Follows QLabel's own format choice: AutoText counts as rich only when mightBeRichText() says
    // so.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    // toPlainText() drops real tags, while escaped markup comes back as its literal characters.
    return document.toPlainText();
}

enum class Entry
{
    CloudErrorPopup,
    StatusPopup,
    CloudTransportError,
    LocalServerError,
    DiscoveryError,
    DeviceName,
    DriverCommandError,
};

struct EntryRow
{
    const char* name;
    Entry entry;
};

void PrintTo(const EntryRow& row, std::ostream* os)
{
    *os << row.name;
}

class PeerTextEntry : public MainWindowFixture, public ::testing::WithParamInterface<EntryRow>
{
protected:
    // Puts a text of the driver or the cloud into the window by the row's road; returns the label showing it.
    QLabel* show(const QString& text)
    {
        PopupWidgetManager& popup = MainWindowTestAccess::popup(*window);
        GUI& gui = MainWindowTestAccess::gui(*window);
        // The state entries take const char*, so the UTF-8 copy must outlive each emitState call.
        const QByteArray utf8 = text.toUtf8();
        switch (GetParam().entry) {
        case Entry::CloudErrorPopup:
            // A text-only ApiError puts the peer text into the popup's sub-text.
            popup.showPopupApiError("Не удалось сгенерировать QR-код", ApiError(text), gui.error.get(), {});
            return label("widgetPopupMessage", "labelMessageSubText");
        case Entry::StatusPopup:
            popup.showPopupStatus(text, {});
            return label("widgetPopupStatus", "labelStatusText");
        case Entry::CloudTransportError:
            emitState(
                CommandHandler::StateDriverStateKnown,
                {{DriverReaderStateType::reader, DriverReaderState::working, ""},
                 {DriverReaderStateType::wsTransport, DriverReaderState::wsClientError, utf8.constData()}});
            return label("widgetWsClientMessage", "labelMessageSubText");
        case Entry::LocalServerError:
            emitState(
                CommandHandler::StateDriverStateKnown,
                {{DriverReaderStateType::reader, DriverReaderState::working, ""},
                 {DriverReaderStateType::wsServer, DriverReaderState::wsServerError, utf8.constData()}});
            return label("widgetWsServerMessage", "labelMessageSubText");
        case Entry::DiscoveryError:
            emitState(CommandHandler::StateDriverStateKnown,
                      {{DriverReaderStateType::reader, DriverReaderState::working, ""},
                       {DriverReaderStateType::wsServer, DriverReaderState::working, ""},
                       {DriverReaderStateType::discoveryServer, DriverReaderState::discoveryError,
                        utf8.constData()}});
            return widget<QLabel>("labelDiscoveryServiceMessage");
        case Entry::DeviceName:
            askRegistration(text);
            return widget<QLabel>("labelRRDSubMessage");
        case Entry::DriverCommandError:
            return answerRegistrationWithError(text);
        }
        // Reached only for a value outside the enum.
        return nullptr;
    }

    QLabel* label(const char* page, const char* name) const
    {
        return widget(page)->findChild<QLabel*>(QLatin1String(name));
    }

    bool showsPopup(const char* page) const
    {
        return currentPage("widgetStackGeneral") == widget("widgetGeneralPopup") &&
               currentPage("widgetStackPopup") == widget(page);
    }

    void askRegistration(const QString& displayName)
    {
        // once false, sent as a driver update event, should make the window ask the user through
        // the registration popup.
        const QJsonObject event{
            {"type", "registerRemoteDevice"}, {"displayName", displayName}, {"once", false}};
        service->sendObject(QJsonObject{
            {"cmd", "update"}, {"status", "ok"}, {"event", QJsonObject{{"events", QJsonArray{event}}}}});
        EXPECT_TRUE(waitUntil([this] { return showsPopup("widgetPopupRegisterRemoteDevice"); }));
    }

    // The driver refuses the user's answer with its own error text.
    QLabel* answerRegistrationWithError(const QString& errorMessage)
    {
        askRegistration("Phone");
        // Applying makes the window send a registerRemoteDevice command; the error reply must echo
        // its id to be matched.
        widget<QPushButton>("buttonPopupApply")->click();
        const QVector<QJsonObject> commands = service->waitForObjects(1);
        EXPECT_EQ(commands.size(), 1);
        // Avoids at(0) on an empty result after the failed expectation above.
        if (commands.isEmpty())
            return nullptr;
        service->sendObject({{"cmd", "registerRemoteDevice"},
                             {"id", commands.at(0).value("id")},
                             {"status", "error"},
                             {"errorMessage", errorMessage}});
        EXPECT_TRUE(waitUntil([this] { return showsPopup("widgetPopupMessage"); }));
        return label("widgetPopupMessage", "labelMessageSubText");
    }
};

const EntryRow entryRows[] = {
    {"CloudErrorPopup", Entry::CloudErrorPopup},         {"StatusPopup", Entry::StatusPopup},
    {"CloudTransportError", Entry::CloudTransportError}, {"LocalServerError", Entry::LocalServerError},
    {"DiscoveryError", Entry::DiscoveryError},           {"DeviceName", Entry::DeviceName},
    {"DriverCommandError", Entry::DriverCommandError},
};

} // namespace

TEST_P(PeerTextEntry, MarkupIsShownAsWritten)
{
    QLabel* shown = show(Markup);
    ASSERT_NE(shown, nullptr);
    // On failure, prints what the label actually rendered.
    EXPECT_TRUE(rendered(*shown).contains(Markup)) << rendered(*shown).toStdString();
}

TEST_P(PeerTextEntry, ALongTextIsCutToWhatTheWindowCanShow)
{
    const QString text = longText();
    QLabel* shown = show(text);
    ASSERT_NE(shown, nullptr);
    const QString shownText = rendered(*shown);
    // The label's own words around the peer text are few.
    EXPECT_LE(shownText.size(), PeerText::MaxShownLength + 200);
    // The cut text must still begin with the text's first half-limit characters.
    EXPECT_TRUE(shownText.contains(text.left(PeerText::MaxShownLength / 2)));
}

INSTANTIATE_TEST_SUITE_P(Entries, PeerTextEntry, ::testing::ValuesIn(entryRows),
                         [](const ::testing::TestParamInfo<EntryRow>& info) { return info.param.name; });

TEST(PeerText, CutsAtTheLimitWithAnEllipsisAndKeepsCharactersWhole)
{
    const QString atLimit(PeerText::MaxShownLength, QLatin1Char('a'));
    EXPECT_EQ(PeerText::shown(atLimit), atLimit);
    // One character past the limit keeps MaxShownLength - 1 characters plus an ellipsis, so the
    // result is exactly the limit long.
    EXPECT_EQ(PeerText::shown(atLimit + "b"), atLimit.left(PeerText::MaxShownLength - 1) + QChar(0x2026));

    // A character outside the basic plane (two UTF-16 units) across the cut is dropped whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The two-unit character sits at positions MaxShownLength - 2 and MaxShownLength - 1. Keeping
    // MaxShownLength - 1 units would split it, so the cut drops it whole and the result is one
    // unit shorter than the limit.
    const QString straddling = QString(PeerText::MaxShownLength - 2, QLatin1Char('a')) + emoji + "tail";
    const QString cut = PeerText::shown(straddling);
    EXPECT_EQ(cut, QString(PeerText::MaxShownLength - 2, QLatin1Char('a')) + QChar(0x2026));
}
