#include "ConfigPasswordMask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase
{
    const char* name;
    QByteArray config;
    QByteArray expected;
};

void PrintTo(const MaskCase& maskCase, std::ostream* out)
{
    *out << maskCase.name;
}

class ConfigPasswordMaskTest : public testing::TestWithParam<MaskCase>
{};

TEST_P(ConfigPasswordMaskTest, MasksEveryPasswordValueAndKeepsTheRest)
{
    const QByteArray masked = ConfigPasswordMask::apply(GetParam().config);
    EXPECT_EQ(masked.toStdString(), GetParam().expected.toStdString());
    EXPECT_FALSE(masked.contains("secret"));
}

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
    {"InvalidJsonMaskedAsText", "// driver\n{\"login\": \"u\",\n \"password\"\t:\t\"se\\\"cret\",}\n",
     "// driver\n{\"login\": \"u\",\n \"password\"\t:\t\"***\",}\n"},
    {"InvalidJsonUnclosedValue", "{\"password\": \"secret\n\"login\": \"u\"",
     "{\"password\": \"***\"\n\"login\": \"u\""},
    {"InvalidJsonOtherMembersKept", "{'password': 1, \"passwords\": \"x\", \"password\": \"secret\"",
     "{'password': 1, \"passwords\": \"x\", \"password\": \"***\""},
};

INSTANTIATE_TEST_SUITE_P(Configs, ConfigPasswordMaskTest, testing::ValuesIn(maskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

} // namespace
