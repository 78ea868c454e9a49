/*
 * Checks ConfigPasswordMask::apply against a table of config texts. Each case compares the whole
 * result byte for byte with the expected text, so everything but the password values must come
 * back unchanged, including the byte order mark, comments, spacing around the colon and trailing
 * commas. A second check fails if any spelling of "secret" survives in any letter case. The cases
 * cover valid JSON, hand-edited JSON that a lenient reader takes, text that no reader takes, a
 * 100000-level nesting and bytes after a NUL.
 */
#include "ConfigPasswordMask.h"

#include <gtest/gtest.h>

namespace {

// One table row: name becomes the test's suffix, config is the input and expected is the exact
// output.
struct MaskCase
{
    const char* name;
    QByteArray config;
    QByteArray expected;
};

// gtest finds this by argument-dependent lookup and prints only the case name, in place of the two
// byte arrays, when a case fails.
void PrintTo(const MaskCase& maskCase, std::ostream* out)
{
    *out << maskCase.name;
}

class ConfigPasswordMaskTest : public testing::TestWithParam<MaskCase>
{};

TEST_P(ConfigPasswordMaskTest, MasksEveryPasswordValueAndKeepsTheRest)
{
    const QByteArray masked = ConfigPasswordMask::apply(GetParam().config);
    // Compared as std::string so that a failure prints both texts rather than raw bytes.
    EXPECT_EQ(masked.toStdString(), GetParam().expected.toStdString());
    // Lowering first also catches upper-case values: "BARESECRET3" becomes "baresecret3", which
    // contains "secret".
    EXPECT_FALSE(masked.toLower().contains("secret"));
}

// Nested arrays as deep as a hostile file may make them, with a password inside.
QByteArray deeplyNested(const QByteArray& value)
{
    // Both input and expected are built by this helper, so the 100000 brackets on each side must
    // come back untouched and only the value between them may change.
    const int depth = 100000;
    return QByteArray(depth, '[') + "{\"password\": " + value + '}' + QByteArray(depth, ']');
}

// Any value type, whether object, array, number, null or unquoted word, is replaced whole by the
// quoted "***". Names that only resemble the key ("passwords", "xpassword", an escaped é, a name
// with no colon after it) and the word in a value are kept. The NUL case passes explicit lengths
// because the char* constructor stops at the first NUL: 8 + 1 + 22 = 31 input bytes, and 8 + 1 +
// 19 = 28 output bytes.
const MaskCase maskCases[] = {
    {"DriverConfig",
     "{\n  \"readers\": [ {\n    \"transport\": {\n      \"address\": \"wss://a.example/\",\n"
     "      \"login\": \"user\",\n      \"password\" :  \"secret\"\n    }\n  } ]\n}\n",
     "{\n  \"readers\": [ {\n    \"transport\": {\n      \"address\": \"wss://a.example/\",\n"
     "      \"login\": \"user\",\n      \"password\" :  \"***\"\n    }\n  } ]\n}\n"},
    {"EveryDepthButNotValues",
     R"({"password":"secret1","a":[{"password":"secret2"}],"note":"password","list":["password"]})",
     R"({"password":"***","a":[{"password":"***"}],"note":"password","list":["password"]})"},
    {"EscapedQuotesInValue", R"({"password":"se\"cret\\","login":"u"})", R"({"password":"***","login":"u"})"},
    {"KeySpelledWithEscapes", R"({"pass\u0077ord":"secret"})", R"({"pass\u0077ord":"***"})"},
    {"NonStringValues",
     R"({"password":{"password":"secret","x":1},"b":{"password":12345},"c":{"password":null}})",
     R"({"password":"***","b":{"password":"***"},"c":{"password":"***"}})"},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"password\": \"secret\"}", "\xEF\xBB\xBF{\"password\": \"***\"}"},
    {"NoPassword", R"({"readers":[]})", R"({"readers":[]})"},
    {"Empty", "", ""},
    // Hand-edited files that a lenient reader still takes.
    {"TrailingComma", "{\"password\": 12345,}", "{\"password\": \"***\",}"},
    {"LeadingLineComment", "// driver\n{\"login\": \"u\", \"password\": 12345}\n",
     "// driver\n{\"login\": \"u\", \"password\": \"***\"}\n"},
    {"CommentsAroundTheColon", "{\"password\" /* : \"x\" */ : // y\n [\"secret\"], }",
     "{\"password\" /* : \"x\" */ : // y\n \"***\", }"},
    {"EscapedKeyTrailingComma", "/* cfg */ {\"pass\\u0077ord\": \"se\\\"cret\",\n}",
     "/* cfg */ {\"pass\\u0077ord\": \"***\",\n}"},
    {"DeeplyNested", deeplyNested("\"secret\""), deeplyNested("\"***\"")},
    // Text that no reader takes: the value after every password name, however the two are written.
    {"InvalidJsonMaskedAsText", "// driver\n{\"login\": \"u\",\n \"password\"\t:\t\"se\\\"cret\",}}\n",
     "// driver\n{\"login\": \"u\",\n \"password\"\t:\t\"***\",}}\n"},
    {"InvalidJsonUnclosedValue", "{\"password\": \"secret\n\"login\": \"u\"",
     "{\"password\": \"***\"\n\"login\": \"u\""},
    {"InvalidJsonEveryQuoting",
     "{'password': 'secret1', \"passwords\": \"x\", \"password\": secret2 , password: secret3,\n"
     "  \"pass\\u0077ord\": 12345, 'passwor\\d': secret4 // note\n",
     "{'password': \"***\", \"passwords\": \"x\", \"password\": \"***\" , password: \"***\",\n"
     "  \"pass\\u0077ord\": \"***\", 'passwor\\d': \"***\" // note\n"},
    {"InvalidJsonBracketedValues",
     "{\"password\": {\"a\": [\"secret}\"]}, \"login\": 'u', \"password\": [\"secret",
     "{\"password\": \"***\", \"login\": 'u', \"password\": \"***\""},
    {"InvalidJsonNamesThatAreNoPassword",
     "{\"note\": \"my password: kept\", \"password\" \"x\", \"pass\\u00e9word\": 1, xpassword: 2",
     "{\"note\": \"my password: kept\", \"password\" \"x\", \"pass\\u00e9word\": 1, xpassword: 2"},
    {"InvalidJsonBareNamesAfterComments",
     "/* c */ password: BARESECRET3\n{/* a */ /* b */password: secret4, // c\n password /* d */ : secret5,\n"
     "  /* e */\tpassword: secret6}",
     "/* c */ password: \"***\"\n{/* a */ /* b */password: \"***\", // c\n password /* d */ : \"***\",\n"
     "  /* e */\tpassword: \"***\"}"},
    {"TextAfterANulByte", QByteArray("{\"a\": 1}\0{\"password\": \"secret\"}", 31),
     QByteArray("{\"a\": 1}\0{\"password\": \"***\"}", 28)},
};

// The name lambda gives each instance the row's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Configs, ConfigPasswordMaskTest, testing::ValuesIn(maskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

} // namespace
