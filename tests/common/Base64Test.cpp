/*
 * Checks the Base64 helpers against the RFC 4648 vectors and against inputs whose encoding holds
 * '+' and '/'. It also compares the pointer and vector encoders over every byte value and checks
 * which texts isBase64 accepts.
 */
#include "Base64.h"

#include <gtest/gtest.h>

namespace {

std::vector<unsigned char> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

struct EncodeCase
{
    const char* input;
    const char* standard;
    const char* url;
};

// Names each case by its standard encoding, because the inputs hold raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* out)
{
    *out << (*c.standard ? c.standard : "empty input");
}

class Base64EncodeTest : public testing::TestWithParam<EncodeCase>
{};

TEST_P(Base64EncodeTest, MatchesReference)
{
    const EncodeCase& c = GetParam();
    EXPECT_EQ(Base64Encode(bytes(c.input)), c.standard);
    // The URL form uses '-' and '_' in place of '+' and '/', and it leaves out the '=' padding.
    EXPECT_EQ(Base64UrlEncode(bytes(c.input)), c.url);
}

// RFC 4648 section 10, plus inputs whose standard form holds "+" and "/".
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64EncodeTest,
    testing::Values(EncodeCase{"", "", ""}, EncodeCase{"f", "Zg==", "Zg"}, EncodeCase{"fo", "Zm8=", "Zm8"},
                    EncodeCase{"foo", "Zm9v", "Zm9v"}, EncodeCase{"foob", "Zm9vYg==", "Zm9vYg"},
                    EncodeCase{"fooba", "Zm9vYmE=", "Zm9vYmE"}, EncodeCase{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                    EncodeCase{"\xfb\xff", "+/8=", "-_8"}, EncodeCase{"\xff\xff\xbe", "//++", "__--"}));

TEST(Base64Encode, PointerFormMatchesVectorFormForAllByteValues)
{
    std::vector<unsigned char> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<unsigned char>(i));
    const std::string encoded = Base64Encode(all.data(), all.size());
    EXPECT_EQ(encoded, Base64Encode(all));
    // 256 bytes make 85 groups of three with one byte left over, so the padded result is 86 * 4 =
    // 344 characters long; its first eight characters encode bytes 0 to 5.
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
}

struct CheckCase
{
    const char* text;
    int length;
    bool expected;
};

void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << '"' << c.text << "\" length " << c.length;
}

class IsBase64Test : public testing::TestWithParam<CheckCase>
{};

TEST_P(IsBase64Test, ClassifiesText)
{
    const CheckCase& c = GetParam();
    EXPECT_EQ(isBase64(reinterpret_cast<const unsigned char*>(c.text), c.length), c.expected) << c.text;
}

// Padding may stand alone or end the text, but it may not come before data. The URL characters are
// refused, and a length need not be a multiple of four. An empty or negative length gives false.
INSTANTIATE_TEST_SUITE_P(Cases, IsBase64Test,
                         testing::Values(CheckCase{"abc", 3, true}, CheckCase{"==", 2, true},
                                         CheckCase{"Zm9vYg==", 8, true}, CheckCase{"a+/9", 4, true},
                                         CheckCase{"Zg=a", 4, false}, CheckCase{"Zm-9", 4, false},
                                         CheckCase{"Zm_9", 4, false}, CheckCase{"", 0, false},
                                         CheckCase{"abc", -1, false}, CheckCase{"ab c", 4, false}));

} // namespace
