/*
 * Tests drvcmd framing. SendBuf lays out a 16-byte header and the body in one buffer. Head
 * defaults to no command and zero length. FrameReader takes appended bytes and yields frames,
 * drops bad headers, and reports the stream lost once the bad bytes since the last valid header
 * pass MaxFrameSize. clear() resets the reader.
 */
#include "drvcmd.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

drvcmd::Head headOf(const drvcmd::SendBuf& frame)
{
    drvcmd::Head head;
    // Copies the first sizeof(Head) bytes of the buffer into a Head value to read its fields.
    std::memcpy(&head, frame.buf(), sizeof head);
    return head;
}

TEST(SendBuf, HoldsHeaderAndBodyInOneBlock)
{
    const drvcmd::SendBuf frame(0, "{\"a\":1}", 7);
    // 16 header bytes plus the 7-byte body give 23.
    ASSERT_EQ(frame.bufSize(), 16 + 7);
    const drvcmd::Head head = headOf(frame);
    EXPECT_EQ(head.length, 7u);
    EXPECT_EQ(head.command, 0u);
    // Both reserved words are filled with all ones.
    EXPECT_EQ(head.reserved1, 0xFFFFFFFFu);
    EXPECT_EQ(head.reserved2, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(frame.buf() + 16, 7), "{\"a\":1}");
}

TEST(SendBuf, CopiesNoBodyFromANullPointer)
{
    // A null body with size 5 copies nothing: only the 16-byte header is built, with the command
    // still set.
    drvcmd::SendBuf frame(3, nullptr, 5);
    EXPECT_EQ(frame.bufSize(), 16);
    EXPECT_EQ(headOf(frame).command, 3u);
    // After clear() the reported size stays 16 while the buffer pointer becomes null.
    frame.clear();
    EXPECT_EQ(frame.bufSize(), 16);
    EXPECT_EQ(frame.buf(), nullptr);
}

TEST(Head, DefaultIsNoCommand)
{
    EXPECT_EQ(drvcmd::Head().command, 0xFFFFFFFFu);
    EXPECT_EQ(drvcmd::Head().length, 0u);
}

// Zero bytes make headers with an empty body, which are dropped.
QByteArray badBytes(int count)
{
    return QByteArray(count, '\0');
}

QByteArray frame(const QByteArray& body)
{
    const drvcmd::SendBuf sent(0, body.constData(), body.size());
    return QByteArray(sent.buf(), sent.bufSize());
}

// A 17-byte body, so the frame is 16 + 17 = 33 bytes.
const QByteArray validFrame = frame(R"({"cmd": "update"})");

// One step of a stream: bytes to append, or a null array for `clear()`.
struct StreamCase
{
    const char* name;
    std::vector<QByteArray> steps;
    // What the reader gives, without the dropped headers; it is not read further once the stream is lost.
    std::vector<drvcmd::ReadResult> expected;
};

void PrintTo(const StreamCase& streamCase, std::ostream* out)
{
    *out << streamCase.name;
}

class FrameReaderLostStreamTest : public ::testing::TestWithParam<StreamCase>
{};

TEST_P(FrameReaderLostStreamTest, CountsBadBytesSinceTheLastValidHeader)
{
    drvcmd::FrameReader reader;
    std::vector<drvcmd::ReadResult> results;
    for (const QByteArray& step : GetParam().steps) {
        if (step.isNull()) {
            reader.clear();
            continue;
        }
        reader.append(step);
        QJsonObject object;
        // Reads until NeedMore; DroppedHeader results are left out of the comparison and nothing
        // is read after StreamLost.
        for (drvcmd::ReadResult result = reader.next(object); result != drvcmd::ReadResult::NeedMore;
             result = reader.next(object)) {
            if (result != drvcmd::ReadResult::DroppedHeader)
                results.push_back(result);
            if (result == drvcmd::ReadResult::StreamLost)
                break;
        }
    }
    EXPECT_EQ(results, GetParam().expected);
}

using drvcmd::MaxFrameSize;
using drvcmd::ReadResult;

// MaxFrameSize bad bytes are exactly at the limit, so the frame after them is still read. 16 bytes
// more is one dropped header too many and the stream is lost. A good frame resets the count, and
// so does clear().
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderLostStreamTest,
    ::testing::Values(
        StreamCase{"LimitThenFrame", {badBytes(MaxFrameSize) + validFrame}, {ReadResult::Frame}},
        // Bad bytes are dropped a header at a time: one byte more drops a header more.
        StreamCase{"OneHeaderMore", {badBytes(MaxFrameSize + 16) + validFrame}, {ReadResult::StreamLost}},
        StreamCase{"LimitTwiceWithAFrameBetween",
                   {badBytes(MaxFrameSize) + validFrame, badBytes(MaxFrameSize) + validFrame},
                   {ReadResult::Frame, ReadResult::Frame}},
        StreamCase{"LostThenCleared",
                   {badBytes(MaxFrameSize + 16), QByteArray(), badBytes(16) + validFrame},
                   {ReadResult::StreamLost, ReadResult::Frame}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, SplitHeaderAndBodyWaitForTheirLastByte)
{
    drvcmd::FrameReader reader;
    QJsonObject object;
    for (const QByteArray& part :
         {validFrame.left(10), validFrame.mid(10, 6 + 5), validFrame.mid(21, validFrame.size() - 22)}) {
        reader.append(part);
        EXPECT_EQ(reader.next(object), ReadResult::NeedMore);
    }
    reader.append(validFrame.right(1));
    ASSERT_EQ(reader.next(object), ReadResult::Frame);
    EXPECT_EQ(object["cmd"].toString(), "update");
}

} // namespace
