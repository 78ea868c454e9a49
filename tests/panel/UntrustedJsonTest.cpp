// JSON text from outside: what is refused and what gets through, and the places that read such text.
#include "UntrustedJson.h"

#include "HttpApiRequest.h"
#include "HttpReply.h"
#include "ModalAnswer.h"
#include "OperationFixture.h"
#include "SetDriverConfigOperation.h"

#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <malloc.h>
#include <type_traits>
#include <vector>

namespace {

struct TextCase
{
    const char* name;
    QByteArray text;
};

template <size_t N>
QByteArray withNul(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// Of the members of one name Qt 5.15 keeps one and loses the memory of the non-empty objects and arrays that
// the others held, however the names are written and whichever member holds them.
const TextCase leakingTexts[] = {
    {"ArrayReplacedByNumber", R"({"a": [1], "a": 2})"},
    {"ObjectReplacedByObject", R"({"a": {"b": 1}, "a": {"c": 2}})"},
    {"ReplacedAfterOtherMembers", R"({"a": [[1]], "b": 0, "a": null})"},
    {"InANestedObject", R"([{"x": {"a": [1], "a": []}}])"},
    {"NameWrittenWithAnEscape", R"({"\u0061": [1], "a": 2})"},
    {"UpperCaseUnicodeEscape", "{\"\\u00E9\": [1], \"\xC3\xA9\": 2}"},
    {"EscapedSlash", R"({"\/": [1], "/": 2})"},
    {"EscapedQuote", R"({"a\"b": [1], "a\u0022b": 2})"},
    {"EscapedBackslash", R"({"a\\b": [1], "a\u005Cb": 2})"},
    {"EscapedControlCharacters", R"({"\b\f\n\r\t": [1], "\u0008\u000c\u000A\u000d\u0009": 2})"},
    {"SurrogatePairAgainstTheCharacter", "{\"\\ud83d\\ude00\": [1], \"\xF0\x9F\x98\x80\": 2}"},
    {"LoneSurrogateName", R"({"\ud800": {"b": 1}, "\ud800": 2})"},
    // Names and values that only Qt's grammar allows.
    {"RawTabAgainstEscapedTab", "{\"a\tb\": [1], \"a\\tb\": 2}"},
    {"RawNulAgainstEscapedNul", withNul("{\"a\0\": [1], \"a\\u0000\": 2}")},
    {"UnknownEscapeAgainstTheCharacter", R"({"\x": [1], "x": 2})"},
    {"EscapedApostrophe", R"({"\'": [1], "'": 2})"},
    {"AfterStringsWithRawControlsAndUnknownEscapes", "{\"s\": \"\\x\\\"\t\x01\", \"a\": [1], \"a\": 2}"},
    {"AfterNumbersThatQtReads", R"({"n": 1., "m": .5, "a": [1], "a": -.5})"},
    {"ContainerAfterANumber", R"({"a": 1, "a": [2]})"},
    {"ContainerAfterOtherMembers", R"({"a": 1, "b": {"c": [1]}, "a": {"d": 2}})"},
    // In an object of 17 members Qt keeps the first "[".
    {"ContainerLastInSeventeenMembers", R"({"a": 1, "b": 1, "c": 1, "d": 1, "e": 1, "f": 1, "g": 1, "h": 1,
                                            "i": 1, "j": 1, "k": 1, "l": 1, "m": 1, "n": 1, "o": 1,
                                            "[": 1, "[": [1]})"},
    // Qt reads a lone surrogate as U+FFFD when it compares the name with one written without escapes.
    {"LoneSurrogateAgainstReplacementCharacter", "{\"\\ud800\": [1], \"\xEF\xBF\xBD\": 2}"},
    // Qt compares names written without escapes only up to a NUL they share, then by length.
    {"RawNulsSharedUpToTheNul", withNul("{\"a\0\0\": [1], \"a\0"
                                        "5\": 3}")},
    // Qt widens the byte after a backslash as a `char`: where that is signed, a byte from 0x80 up stands for
    // two UTF-16 units, which the second name writes as U+D7BF and a lone low surrogate.
    {"HighByteAfterABackslash", std::is_signed_v<char> ? "{\"\\\xC3\": [1], \"\xED\x9E\xBF\\udfc3\": 2}"
                                                       : "{\"\\\xC3\": [1], \"\xC3\x83\": 2}"},
};

// Text that Qt does not read either.
const TextCase notJsonTexts[] = {
    {"Empty", ""},
    {"Unclosed", R"({"a": 1)"},
    {"TrailingComma", R"({"a": 1,})"},
    {"LeadingZero", R"({"a": 01})"},
    {"MinusAlone", R"({"a": -})"},
    {"ExponentWithoutDigits", R"({"a": 1e})"},
    {"PointAlone", R"({"a": .})"},
    {"ShortUnicodeEscape", R"({"a": "\u12"})"},
    {"BackslashAtTheEnd", "{\"a\": \"\\"},
    {"OverlongUtf8", "{\"a\": \"\xC0\x80\"}"},
    {"EncodedSurrogate", "{\"a\": \"\xED\xA0\x80\"}"},
    {"TextAfterTheValue", R"({"a": 1} x)"},
    {"SingleQuotes", "{'a': 1}"},
    {"LeakingShapeThenGarbage", R"([{"a": [1], "a": 2}, x)"},
};

// Not JSON, but Qt reads it; nor does Qt lose memory on it.
const TextCase readByQtTexts[] = {
    {"RawTabInString", "{\"errorMessage\": \"a\tb\"}"},
    {"RawControlCharacters", "{\"a\": \"\x01\x1F\n\r\"}"},
    {"RawNul", withNul("{\"a\": \"x\0y\"}")},
    {"NumberWithoutFraction", R"({"a": 1.})"},
    {"NumberWithoutInteger", R"([.5, -.5, 1.e5])"},
    {"UnknownEscapes", R"({"a": "\x\'\q\U0041"})"},
    {"EscapedControlCharacter", "{\"a\": \"\\\x01\"}"},
    {"RepeatedRawNameOfNumbers", "{\"a\tb\": 1, \"a\tb\": 2}"},
    {"RawNulsOfDifferentLengths", withNul("{\"a\0\": [1], \"a\0\0\": [2]}")},
    {"UnknownEscapeNameOfNumbers", R"({"\x": 1, "x": 2})"},
};

// JSON that Qt reads without loss, repeated names included.
const TextCase acceptedTexts[] = {
    {"LoneHighSurrogate", R"({"errorMessage": "\ud800"})"},
    {"LoneLowSurrogate", R"({"errorMessage": "x\udc00y"})"},
    {"SurrogatesInReverseOrder", R"({"m": "\udc00\ud800"})"},
    {"RepeatedNameOfNumbers", R"({"a": 1, "a": 2})"},
    {"EmptyContainersReplaced", R"({"a": [], "a": {}, "a": 3})"},
    {"EmptyContainersAfterAContainerlessName", R"({"a": 3, "a": [], "a": {}, "b": [1]})"},
    {"SameNameInTwoObjects", R"({"a": {"b": [1]}, "c": {"b": [2]}})"},
    {"NamesDifferingInCase", R"({"a": [1], "A": 2})"},
    {"NamesDifferingAfterEscapes", R"({"\/": [1], "\\": 2, "\"": [3], "\t": {"b": 1}, "\n": []})"},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"a\": 1}"},
    {"NumbersAndLiterals", R"([-0.5e+10, 0, 1E-2, true, false, null, "\"\\\/\b\f\n\r\t"])"},
    {"FourByteCharacter", "{\"\xF4\x8F\xBF\xBF\": \"\xF0\x9F\x98\x80\"}"},
};

struct GrammarCase
{
    TextCase text;
    JsonGrammar grammar;
};

void PrintTo(const GrammarCase& c, std::ostream* out)
{
    *out << c.text.name << (c.grammar == JsonGrammar::Strict ? " (strict)" : " (as Qt reads)");
}

std::vector<GrammarCase> withGrammars(const std::vector<TextCase>& texts, std::vector<JsonGrammar> grammars)
{
    std::vector<GrammarCase> cases;
    for (const TextCase& text : texts)
        for (JsonGrammar grammar : grammars)
            cases.push_back({text, grammar});
    return cases;
}

template <size_t N>
std::vector<GrammarCase> withGrammars(const TextCase (&texts)[N], std::vector<JsonGrammar> grammars)
{
    return withGrammars(std::vector<TextCase>(texts, texts + N), std::move(grammars));
}

const std::vector<JsonGrammar> bothGrammars{JsonGrammar::Strict, JsonGrammar::AsQtReads};

std::string caseName(const testing::TestParamInfo<GrammarCase>& info)
{
    return std::string(info.param.text.name) +
           (info.param.grammar == JsonGrammar::Strict ? "_Strict" : "_AsQtReads");
}

class RefusedText : public testing::TestWithParam<GrammarCase>
{};

TEST_P(RefusedText, GivesANullDocument)
{
    EXPECT_TRUE(parseUntrustedJson(GetParam().text.text, GetParam().grammar).isNull());
}

INSTANTIATE_TEST_SUITE_P(Leaking, RefusedText, testing::ValuesIn(withGrammars(leakingTexts, bothGrammars)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(NotJson, RefusedText, testing::ValuesIn(withGrammars(notJsonTexts, bothGrammars)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ReadByQt, RefusedText,
                         testing::ValuesIn(withGrammars(readByQtTexts, {JsonGrammar::Strict})), caseName);

TEST(UntrustedJson, QtRefusesTheTextsThatAreNotJson)
{
    for (const TextCase& c : notJsonTexts)
        EXPECT_TRUE(QJsonDocument::fromJson(c.text).isNull()) << c.name;
}

class AcceptedText : public testing::TestWithParam<GrammarCase>
{};

TEST_P(AcceptedText, GivesWhatQtReadsAndLosesNoMemory)
{
    const QByteArray& text = GetParam().text.text;
    const JsonGrammar grammar = GetParam().grammar;
    const QJsonDocument document = parseUntrustedJson(text, grammar);
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document, QJsonDocument::fromJson(text));

    // Each leak that Qt has is 96 bytes or more per parse.
    constexpr int parses = 2000;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < parses; ++i)
        parseUntrustedJson(text, grammar);
    EXPECT_LT(mallinfo2().uordblks, before + parses * 8);
}

INSTANTIATE_TEST_SUITE_P(Json, AcceptedText, testing::ValuesIn(withGrammars(acceptedTexts, bothGrammars)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ReadByQt, AcceptedText,
                         testing::ValuesIn(withGrammars(readByQtTexts, {JsonGrammar::AsQtReads})), caseName);

TEST(UntrustedJson, DeepNestingNeedsNoDeepStack)
{
    const int depth = 1000000;
    for (JsonGrammar grammar : bothGrammars) {
        EXPECT_TRUE(parseUntrustedJson(QByteArray(depth, '[') + QByteArray(depth, ']'), grammar).isNull());
        EXPECT_FALSE(parseUntrustedJson(QByteArray(500, '[') + "1" + QByteArray(500, ']'), grammar).isNull());
    }
}

// A cloud reply handed to the request as the HTTP client hands it; the one signal that comes out.
struct CloudReplyCase
{
    const char* name;
    int status;
    QByteArray body;
    QString message; // of the ApiError; empty for apiData
    bool requestError;
};

void PrintTo(const CloudReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class CloudReplyText : public testing::TestWithParam<CloudReplyCase>
{};

TEST_P(CloudReplyText, EndsInTheTableSignal)
{
    const CloudReplyCase& c = GetParam();
    HttpApiRequest request;
    QSignalSpy data(&request, &HttpApiRequest::apiData);
    QSignalSpy errors(&request, &HttpApiRequest::apiError);
    if (c.status == 200) {
        HttpReply reply;
        reply.status = c.status;
        reply.data = c.body;
        request.processReply(&reply);
    } else {
        HttpRequest::Error error(c.status, QString());
        error.data = c.body;
        request.processError(error);
    }
    if (c.message.isEmpty()) {
        ASSERT_EQ(data.size(), 1);
        EXPECT_TRUE(errors.isEmpty());
        return;
    }
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(data.isEmpty());
    const auto error = errors.at(0).at(0).value<ApiError>();
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.requestError, c.requestError);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CloudReplyText,
    testing::Values(
        CloudReplyCase{"OkWithRepeatedAccount", 200,
                       R"({"status": "ok", "account": {"name": "a"}, "account": {"name": "b"}})",
                       "Неверный формат данных", false},
        CloudReplyCase{"ErrorReplyWithRepeatedMember", 500,
                       R"({"status": "error", "errorMessage": "m", "x": [1], "x": 0})",
                       "HTTP status code: 500", true},
        CloudReplyCase{"OkWithRepeatedNumber", 200, R"({"status": "ok", "n": 1, "n": 2})", {}, false},
        CloudReplyCase{"ErrorMessageWithLoneSurrogates", 200,
                       R"({"status": "error", "errorMessage": "\ud800\udc00x\udc00"})",
                       QChar(0xD800) + QString(QChar(0xDC00)) + "x" + QChar(0xDC00), false},
        CloudReplyCase{"ErrorReplyWithLoneSurrogate", 400, R"({"errorMessage": "\udbff"})",
                       QString(QChar(0xDBFF)), false},
        CloudReplyCase{"ErrorMessageWithRawTab", 200,
                       "{\"status\": \"error\", \"errorMessage\": \"busy\tretry\"}", "busy\tretry", false},
        CloudReplyCase{"ErrorReplyWithRawTab", 503, "{\"errorMessage\": \"busy\tretry\"}", "busy\tretry",
                       false},
        CloudReplyCase{"OkWithNumberWithoutInteger", 200, R"({"status": "ok", "n": .5})", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

const char* const ServerA = "https://a.cloud.test/api";

// A configuration file for the server that the driver works with.
class UntrustedConfigFile : public OperationFixture
{
protected:
    static QByteArray readers(const QByteArray& password)
    {
        return R"([{"transport": {"address": "wss://t.test", "apiAddress": ")" + QByteArray(ServerA) +
               R"(", "login": "l", "password": ")" + password + R"("}}])";
    }

    // Loads the text from a file; the modal box that came up in the meantime is answered with the button of
    // that caption. The command that the driver received.
    QJsonObject load(const QByteArray& text, const QString& answer)
    {
        QFile file(dir.filePath("server-a.cfg"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QObject context;
        whenModalOpens<QMessageBox>(&context, [this, answer](QMessageBox* box) {
            questionAsked = true;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    button->click();
        });
        manager->add(new SetDriverConfigOperation(popup, gui, handler, file.fileName()),
                     Operation::StartQueued);
        return nextCommand();
    }

    QTemporaryDir dir;
    bool questionAsked = false;
};

TEST_F(UntrustedConfigFile, TextThatWouldLeakIsSentWithoutTheQuestion)
{
    pushDriverConfig(ServerA);
    const QByteArray text = "{\"readers\": " + readers("p") + ", \"readers\": " + readers("p") + "}";
    // Were the question asked, this answer would still let the text through.
    const QJsonObject command = load(text, "Зарегистрировать снова");
    EXPECT_FALSE(questionAsked);
    EXPECT_EQ(command.value("config").toString().toUtf8(), text);
    EXPECT_EQ(command.value("saveTransportCredentials"), false);
}

class UntrustedConfigAnswer : public UntrustedConfigFile, public testing::WithParamInterface<bool>
{};

TEST_P(UntrustedConfigAnswer, ARawTabInAStringStillBringsTheQuestion)
{
    pushDriverConfig(ServerA);
    const QByteArray text = "{\"readers\": " + readers("p\tq") + "}";
    const bool save = GetParam();
    const QJsonObject command = load(text, save ? "Сохранить" : "Зарегистрировать снова");
    EXPECT_TRUE(questionAsked);
    EXPECT_EQ(command.value("config").toString().toUtf8(), text);
    EXPECT_EQ(command.value("saveTransportCredentials"), save);
}

INSTANTIATE_TEST_SUITE_P(Answers, UntrustedConfigAnswer, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Save" : "RegisterAgain"); });

} // namespace
