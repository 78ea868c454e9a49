#include "drvcmd.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

drvcmd::Head headOf(const drvcmd::SendBuf& frame)
{
    drvcmd::Head head;
    std::memcpy(&head, frame.buf(), sizeof head);
    return head;
}

TEST(SendBuf, HoldsHeaderAndBodyInOneBlock)
{
    const drvcmd::SendBuf frame(0, "{\"a\":1}", 7);
    ASSERT_EQ(frame.bufSize(), 16 + 7);
    const drvcmd::Head head = headOf(frame);
    EXPECT_EQ(head.length, 7u);
    EXPECT_EQ(head.command, 0u);
    EXPECT_EQ(head.reserved1, 0xFFFFFFFFu);
    EXPECT_EQ(head.reserved2, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(frame.buf() + 16, 7), "{\"a\":1}");
}

TEST(SendBuf, CopiesNoBodyFromANullPointer)
{
    drvcmd::SendBuf frame(3, nullptr, 5);
    EXPECT_EQ(frame.bufSize(), 16);
    EXPECT_EQ(headOf(frame).command, 3u);
    frame.clear();
    EXPECT_EQ(frame.bufSize(), 16);
    EXPECT_EQ(frame.buf(), nullptr);
}

TEST(Head, DefaultIsNoCommand)
{
    EXPECT_EQ(drvcmd::Head().command, 0xFFFFFFFFu);
    EXPECT_EQ(drvcmd::Head().length, 0u);
}

} // namespace
