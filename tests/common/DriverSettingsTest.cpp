/*
 * Checks how DriverSettings reads and writes its proxy type as JSON, compares settings, and
 * reports the proxy to use. In these cases fromJson succeeds for a JSON value of any shape. It
 * changes the type only when it finds the exact string "system" or "off" at proxy.type, and any
 * other shape leaves the earlier type in place.
 */
#include "DriverSettings.h"
#include "JsonVal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Type = DriverSettings::ProxySettings::Type;

DriverSettings withType(Type type)
{
    DriverSettings settings;
    settings.proxy.type = type;
    return settings;
}

struct FromJsonCase
{
    const char* text;
    Type before;
    bool parsed;
    Type after;
};

void PrintTo(const FromJsonCase& c, std::ostream* out)
{
    *out << (*c.text ? c.text : "empty text");
}

class DriverSettingsFromJsonTest : public testing::TestWithParam<FromJsonCase>
{};

TEST_P(DriverSettingsFromJsonTest, ReadsKnownTypesAndIgnoresTheRest)
{
    const FromJsonCase& c = GetParam();
    // Starting from a chosen type lets each case show whether fromJson kept that type or replaced
    // it.
    DriverSettings settings = withType(c.before);
    EXPECT_EQ(settings.fromJson(c.text, static_cast<int>(std::strlen(c.text))), c.parsed) << c.text;
    EXPECT_EQ(settings.proxy.type, c.after) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DriverSettingsFromJsonTest,
    testing::Values(FromJsonCase{R"({"proxy": {"type": "system"}})", Type::Off, true, Type::System},
                    FromJsonCase{R"({"proxy": {"type": "off"}, "other": 1})", Type::System, true, Type::Off},
                    FromJsonCase{R"({"proxy": {"type": "SYSTEM"}})", Type::Off, true, Type::Off},
                    FromJsonCase{R"({"proxy": {"type": ""}})", Type::System, true, Type::System},
                    FromJsonCase{R"({"proxy": {"type": 5}})", Type::System, true, Type::System},
                    FromJsonCase{R"({"proxy": {}})", Type::System, true, Type::System},
                    FromJsonCase{R"({"proxy": "system"})", Type::Off, true, Type::Off},
                    FromJsonCase{R"([{"proxy": {"type": "system"}}])", Type::Off, true, Type::Off},
                    FromJsonCase{"{}", Type::System, true, Type::System},
                    FromJsonCase{"not json", Type::System, false, Type::System},
                    FromJsonCase{R"({"proxy": {"type": "system"}} x)", Type::Off, false, Type::Off},
                    FromJsonCase{"", Type::System, false, Type::System}));

TEST(DriverSettings, FromJsonReadsOnlyTheGivenLength)
{
    const char text[] = R"({"proxy": {"type": "system"}}garbage)";
    DriverSettings settings;
    // The length ends before "garbage", so only the object is read; a length of -1 is refused.
    EXPECT_TRUE(settings.fromJson(text, static_cast<int>(std::strlen(text) - std::strlen("garbage"))));
    EXPECT_EQ(settings.proxy.type, Type::System);
    EXPECT_FALSE(settings.fromJson(text, -1));
}

TEST(DriverSettings, ToJsonTextIsTheFiveLineIndentedForm)
{
    std::string text = "old content";
    // The string is overwritten rather than appended to, and each nested level is indented by four
    // spaces.
    withType(Type::Off).toJson(text);
    EXPECT_EQ(text, "{\n    \"proxy\": {\n        \"type\": \"off\"\n    }\n}");
    withType(Type::System).toJson(text);
    EXPECT_EQ(text, "{\n    \"proxy\": {\n        \"type\": \"system\"\n    }\n}");
}

TEST(DriverSettings, ToJsonIntoValueRoundTripsAndReplacesNonObjects)
{
    JsonDoc document;
    ASSERT_TRUE(document.parse("[1, 2]", 6));
    // Writing into a document whose root is an array replaces the root with an object that holds
    // only the proxy.
    withType(Type::System).toJson(document);
    EXPECT_STREQ(document.write(false).getString(), R"({"proxy":{"type":"system"}})");

    DriverSettings read;
    read.fromJson(document);
    EXPECT_EQ(read.proxy.type, Type::System);
}

TEST(DriverSettings, EqualityAndRestartFollowTheProxyType)
{
    const DriverSettings off = withType(Type::Off);
    const DriverSettings system = withType(Type::System);
    // A default-built object has the proxy off.
    EXPECT_EQ(DriverSettings().proxy.type, Type::Off);
    EXPECT_TRUE(off == withType(Type::Off));
    EXPECT_TRUE(off == off);
    EXPECT_FALSE(off == system);
    // A restart is needed when the proxy type differs, and not when it is the same.
    EXPECT_FALSE(off.isNeedRestartReaders(withType(Type::Off)));
    EXPECT_TRUE(off.isNeedRestartReaders(system));
}

TEST(DriverSettings, EffectiveProxyIsAlwaysOffOnThisPlatform)
{
    DriverSettings::ClientProxySettings out;
    out.enabled = 1;
    out.proxy.type = Type::System;
    // Even a System setting yields a disabled proxy of type Off, and both fields of the output are
    // overwritten.
    withType(Type::System).getEffectiveProxySettings(out);
    EXPECT_EQ(out.enabled, 0);
    EXPECT_EQ(out.proxy.type, Type::Off);
}

} // namespace
