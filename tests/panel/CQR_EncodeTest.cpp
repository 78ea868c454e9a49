/*
 * Tests the QR encoder. EncodeData takes a level (0 is L, 1 is M, 3 is H), a version (0 lets it
 * choose), whether it may raise that version, a fourth argument, and the bytes with their length.
 * Round trips render the symbol with QrCodeOperation::symbolImage and read it back with
 * qrtest::decode. The other tests check the chosen version, the symbol size and the refusals.
 */
#include "CQR_Encode.h"
#include "QrCodeOperation.h"
#include "QrDecoder.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct RoundTripCase
{
    const char* name;
    std::string data;
    int level;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class CQR_EncodeRoundTrip : public testing::TestWithParam<RoundTripCase>
{};

TEST_P(CQR_EncodeRoundTrip, RealDecoderReadsTheEncodedBytes)
{
    const RoundTripCase& c = GetParam();
    CQR_Encode encoder;
    ASSERT_TRUE(encoder.EncodeData(c.level, 0, true, -1, c.data.data(), static_cast<int>(c.data.size())));
    // The side in modules grows by four per version: version 1 gives 17 + 4 = 21, version 10 gives
    // 57, version 40 gives 177.
    EXPECT_EQ(encoder.symbolSize(), 17 + 4 * encoder.version());
    const QByteArray decoded = qrtest::decode(QrCodeOperation::symbolImage(encoder));
    EXPECT_EQ(decoded.toStdString(), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Data, CQR_EncodeRoundTrip,
    testing::Values(
        RoundTripCase{"TicketUrl", "https://cloud.example.test/m/ticket?id=8f14e45fceea167a5a36dedd4bea2543",
                      1},
        RoundTripCase{"Digits", "0123456789012345678901234567890123456789", 1},
        RoundTripCase{"LevelL", "https://a.test/x", 0}, RoundTripCase{"LevelH", "https://a.test/x", 3},
        RoundTripCase{"LongUrl", "https://cloud.example.test/ticket/" + std::string(900, 'a'), 1}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(CQR_Encode, ChoosesTheSmallestVersionThatHoldsTheData)
{
    CQR_Encode encoder;
    const std::string shortText = "abc";
    ASSERT_TRUE(encoder.EncodeData(1, 0, true, -1, shortText.data(), 3));
    EXPECT_EQ(encoder.version(), 1);
    EXPECT_EQ(encoder.symbolSize(), 21);

    // Version 1 at level M holds 14 bytes; 15 need version 2.
    const std::string fifteen(15, 'x');
    ASSERT_TRUE(encoder.EncodeData(1, 0, true, -1, fifteen.data(), 15));
    EXPECT_EQ(encoder.version(), 2);
}

TEST(CQR_Encode, GivenVersionIsRaisedOnlyWithAutoExtent)
{
    const std::string data(100, 'x');
    CQR_Encode encoder;
    // With auto extent, version 2 is raised until 100 bytes fit; without it the same data is
    // refused.
    ASSERT_TRUE(encoder.EncodeData(1, 2, true, -1, data.data(), 100));
    EXPECT_GT(encoder.version(), 2);
    EXPECT_FALSE(encoder.EncodeData(1, 2, false, -1, data.data(), 100));

    // A given version that holds the data is kept even though a smaller one would do: 17 + 4 × 10
    // = 57.
    ASSERT_TRUE(encoder.EncodeData(1, 10, false, -1, "abc", 3));
    EXPECT_EQ(encoder.version(), 10);
    EXPECT_EQ(encoder.symbolSize(), 57);
}

TEST(CQR_Encode, LargestSymbolFillsTheMatrix)
{
    // 2331 bytes is the binary capacity of version 40 at level M; one more does not fit.
    const std::string most(2331, 'z');
    CQR_Encode encoder;
    ASSERT_TRUE(encoder.EncodeData(1, 0, true, -1, most.data(), 2331));
    EXPECT_EQ(encoder.symbolSize(), CQR_Encode::MaxSymbolSize);
    EXPECT_EQ(qrtest::decode(QrCodeOperation::symbolImage(encoder), 4).toStdString(), most);

    const std::string tooMuch(2332, 'z');
    EXPECT_FALSE(encoder.EncodeData(1, 0, true, -1, tooMuch.data(), 2332));
    EXPECT_EQ(encoder.symbolSize(), CQR_Encode::MaxSymbolSize) << "a failure keeps the previous symbol";
}

TEST(CQR_Encode, RefusesArgumentsItCannotHonour)
{
    CQR_Encode encoder;
    EXPECT_FALSE(encoder.EncodeData(-1, 0, true, -1, "a", 1));
    EXPECT_FALSE(encoder.EncodeData(4, 0, true, -1, "a", 1));
    EXPECT_FALSE(encoder.EncodeData(1, 41, true, -1, "a", 1));
    EXPECT_FALSE(encoder.EncodeData(1, -1, true, -1, "a", 1));
    // Level must be 0 to 3 and version 0 to 40; the fourth argument is refused at 3, as are a zero
    // length and a null pointer.
    EXPECT_FALSE(encoder.EncodeData(1, 0, true, 3, "a", 1));
    EXPECT_FALSE(encoder.EncodeData(1, 0, true, -1, "a", 0));
    EXPECT_FALSE(encoder.EncodeData(1, 0, true, -1, nullptr, 5));
    // No call succeeded, so the fresh encoder still has no symbol.
    EXPECT_EQ(encoder.symbolSize(), 0);
}

TEST(CQR_Encode, BytesWithNulAreEncodedWhole)
{
    const std::string data("ab\0cd", 5);
    CQR_Encode encoder;
    ASSERT_TRUE(encoder.EncodeData(1, 0, true, -1, data.data(), 5));
    EXPECT_EQ(encoder.version(), 1);
    CQR_Encode prefixOnly;
    ASSERT_TRUE(prefixOnly.EncodeData(1, 0, true, -1, data.data(), 2));
    // Both inputs fit version 1, so the version cannot tell them apart; the modules can.
    EXPECT_NE(encoder.modules(), prefixOnly.modules()) << "the bytes after the NUL must be encoded";
}

} // namespace
