// JSON text from outside: what is refused and what gets through, and the places that read such text.
#include "UntrustedJson.h"

#include "HttpApiRequest.h"
#include "HttpReply.h"
#include "OperationFixture.h"
#include "SetDriverConfigOperation.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <malloc.h>

namespace {

struct TextCase
{
    const char* name;
    QByteArray text;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

// Qt 5.15 loses the memory of a non-empty object or array that a later member of the same name replaces.
const TextCase leakingTexts[] = {
    {"ArrayReplacedByNumber", R"({"a": [1], "a": 2})"},
    {"ObjectReplacedByObject", R"({"a": {"b": 1}, "a": {"c": 2}})"},
    {"ReplacedAfterOtherMembers", R"({"a": [[1]], "b": 0, "a": null})"},
    {"InANestedObject", R"([{"x": {"a": [1], "a": []}}])"},
    {"NameWrittenWithAnEscape", R"({"\u0061": [1], "a": 2})"},
    {"SurrogatePairAgainstTheCharacter", "{\"\\ud83d\\ude00\": [1], \"\xF0\x9F\x98\x80\": 2}"},
    {"LoneSurrogateName", R"({"\ud800": {"b": 1}, "\ud800": 2})"},
};

const TextCase notJsonTexts[] = {
    {"Empty", ""},
    {"Unclosed", R"({"a": 1)"},
    {"TrailingComma", R"({"a": 1,})"},
    {"LeadingZero", R"({"a": 01})"},
    {"NumberWithoutFraction", R"({"a": 1.})"},
    {"NumberWithoutInteger", R"({"a": .5})"},
    {"ControlCharacterInString", "{\"a\": \"x\x01y\"}"},
    {"UnknownEscape", R"({"a": "\x"})"},
    {"ShortUnicodeEscape", R"({"a": "\u12"})"},
    {"OverlongUtf8", "{\"a\": \"\xC0\x80\"}"},
    {"EncodedSurrogate", "{\"a\": \"\xED\xA0\x80\"}"},
    {"TextAfterTheValue", R"({"a": 1} x)"},
    {"SingleQuotes", "{'a': 1}"},
    {"LeakingShapeThenGarbage", R"([{"a": [1], "a": 2}, x)"},
};

// Valid JSON that Qt reads without loss, repeated names included.
const TextCase acceptedTexts[] = {
    {"LoneHighSurrogate", R"({"errorMessage": "\ud800"})"},
    {"LoneLowSurrogate", R"({"errorMessage": "x\udc00y"})"},
    {"SurrogatesInReverseOrder", R"({"m": "\udc00\ud800"})"},
    {"RepeatedNameOfNumbers", R"({"a": 1, "a": 2})"},
    {"ContainerReplacingANumber", R"({"a": 1, "a": [2]})"},
    {"EmptyContainersReplaced", R"({"a": [], "a": {}, "a": 3})"},
    {"LastOfRepeatedContainersKept", R"({"a": 1, "b": {"c": [1]}, "a": {"d": 2}})"},
    {"SameNameInTwoObjects", R"({"a": {"b": [1]}, "c": {"b": [2]}})"},
    {"NamesDifferingInCase", R"({"a": [1], "A": 2})"},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"a\": 1}"},
    {"NumbersAndLiterals", R"([-0.5e+10, 0, 1E-2, true, false, null, "\"\\\/\b\f\n\r\t"])"},
    {"FourByteCharacter", "{\"\xF4\x8F\xBF\xBF\": \"\xF0\x9F\x98\x80\"}"},
};

class RefusedText : public testing::TestWithParam<TextCase>
{};

TEST_P(RefusedText, GivesANullDocument)
{
    EXPECT_TRUE(parseUntrustedJson(GetParam().text).isNull());
}

INSTANTIATE_TEST_SUITE_P(Leaking, RefusedText, testing::ValuesIn(leakingTexts),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NotJson, RefusedText, testing::ValuesIn(notJsonTexts),
                         [](const auto& info) { return std::string(info.param.name); });

class AcceptedText : public testing::TestWithParam<TextCase>
{};

TEST_P(AcceptedText, GivesWhatQtReadsAndLosesNoMemory)
{
    const QByteArray& text = GetParam().text;
    const QJsonDocument document = parseUntrustedJson(text);
    ASSERT_FALSE(document.isNull());
    EXPECT_EQ(document, QJsonDocument::fromJson(text));

    // Each leak that Qt has is 96 bytes or more per parse.
    constexpr int parses = 2000;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < parses; ++i)
        parseUntrustedJson(text);
    EXPECT_LT(mallinfo2().uordblks, before + parses * 8);
}

INSTANTIATE_TEST_SUITE_P(Json, AcceptedText, testing::ValuesIn(acceptedTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UntrustedJson, DeepNestingNeedsNoDeepStack)
{
    const int depth = 1000000;
    EXPECT_TRUE(parseUntrustedJson(QByteArray(depth, '[') + QByteArray(depth, ']')).isNull());
    EXPECT_FALSE(parseUntrustedJson(QByteArray(500, '[') + "1" + QByteArray(500, ']')).isNull());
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
    testing::Values(CloudReplyCase{"OkWithRepeatedAccount", 200,
                                   R"({"status": "ok", "account": {"name": "a"}, "account": {"name": "b"}})",
                                   "Неверный формат данных", false},
                    CloudReplyCase{"ErrorReplyWithRepeatedMember", 500,
                                   R"({"status": "error", "errorMessage": "m", "x": [1], "x": 0})",
                                   "HTTP status code: 500", true},
                    CloudReplyCase{
                        "OkWithRepeatedNumber", 200, R"({"status": "ok", "n": 1, "n": 2})", {}, false},
                    CloudReplyCase{"ErrorMessageWithLoneSurrogates", 200,
                                   R"({"status": "error", "errorMessage": "\ud800\udc00x\udc00"})",
                                   QChar(0xD800) + QString(QChar(0xDC00)) + "x" + QChar(0xDC00), false},
                    CloudReplyCase{"ErrorReplyWithLoneSurrogate", 400, R"({"errorMessage": "\udbff"})",
                                   QString(QChar(0xDBFF)), false}),
    [](const auto& info) { return std::string(info.param.name); });

const char* const ServerA = "https://a.cloud.test/api";

class UntrustedConfigFile : public OperationFixture
{};

// A configuration file for the server that the driver works with, written with "readers" twice.
TEST_F(UntrustedConfigFile, TextThatWouldLeakIsSentWithoutTheQuestion)
{
    pushDriverConfig(ServerA);
    const QByteArray readers = R"([{"transport": {"address": "wss://t.test", "apiAddress": ")" +
                               QByteArray(ServerA) + R"(", "login": "l", "password": "p"}}])";
    const QByteArray text = "{\"readers\": " + readers + ", \"readers\": " + readers + "}";
    QTemporaryDir dir;
    QFile file(dir.filePath("repeated.cfg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    bool questionAsked = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            questionAsked = true;
            box->buttons().constLast()->click();
        }
    });
    manager->add(new SetDriverConfigOperation(popup, gui, handler, file.fileName()), Operation::StartQueued);
    EXPECT_FALSE(questionAsked);
    const QJsonObject command = nextCommand();
    EXPECT_EQ(command.value("config").toString().toUtf8(), text);
    EXPECT_EQ(command.value("saveTransportCredentials"), false);
}

} // namespace
