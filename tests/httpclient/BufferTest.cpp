/*
 * Tests HttpBuffer's storage rules: a starting length and an "extra" reserve beyond it, growth by
 * half the capacity, shrinking that keeps storage, free that keeps only the extra block,
 * exact-size copies, negative lengths that throw std::bad_alloc, and the stream htbos that writes
 * into the buffer. InspectableBuffer exposes the protected capacity and extra so the tests can
 * check them directly.
 */
#include "HttpBuffer.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Reads the storage bookkeeping that the buffer keeps to itself.
class InspectableBuffer : public HttpBuffer
{
public:
    using HttpBuffer::HttpBuffer;
    // Lets a test copy a plain HttpBuffer into an inspectable one; CopyHasExactCapacity casts to
    // the base type to pick this constructor.
    explicit InspectableBuffer(const HttpBuffer& other) : HttpBuffer(other) {}
    int Capacity() const { return capacity; }
    int Extra() const { return extra; }
    std::string Text() const { return std::string(begin(), end()); }
};

TEST(HttpBuffer, NewEmptyBufferHasNoStorage)
{
    // The first argument is the starting length, which throws when negative, and the second is the
    // extra.
    InspectableBuffer buffer(0, 0);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.begin(), buffer.end());
}

TEST(HttpBuffer, GrowsByHalfOfItsCapacity)
{
    InspectableBuffer buffer(0, 0);
    std::vector<int> capacities;
    for (int i = 0; i < 42; ++i) {
        buffer.append(static_cast<char>('a' + i % 26));
        if (capacities.empty() || capacities.back() != buffer.Capacity()) {
            capacities.push_back(buffer.Capacity());
        }
    }
    // Capacity grows to the larger of what is needed and capacity plus half of it. From 0 with
    // extra 0: 1, 2, 3, 4, 6, then 9 (6+3), 13 (9+4), 19 (13+6), 28 (19+9), 42 (28+14).
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
    EXPECT_EQ(buffer.Text().substr(0, 3), "abc");
}

TEST(HttpBuffer, ExtraIsAllocatedAtOnce)
{
    InspectableBuffer buffer(0, 4);
    EXPECT_EQ(buffer.Capacity(), 4);
    EXPECT_EQ(buffer.size(), 0);
    buffer.append('x');
    // Length 1 plus extra 4 needs 5, more than the capacity of 4, so it grows by half: 4 + 2 = 6.
    EXPECT_EQ(buffer.Capacity(), 6);
    // A negative extra is clamped to zero.
    EXPECT_EQ(InspectableBuffer(0, -5).Extra(), 0);
}

TEST(HttpBuffer, ShrinkingAndClearingKeepStorage)
{
    InspectableBuffer buffer(0, 0);
    buffer.assign("abcdef", 6);
    buffer.resize(2);
    // Resizing down to 2 keeps the 6 bytes of storage, and so does clear.
    EXPECT_EQ(buffer.Capacity(), 6);
    EXPECT_EQ(buffer.Text(), "ab");
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.Capacity(), 6);
}

TEST(HttpBuffer, ReserveComparesWithLength)
{
    // The request given to reserve is compared with the length, not the capacity. Asking for 3
    // with 4 bytes held changes nothing, and asking for 20 gives at least 20 plus the extra of 2.
    InspectableBuffer buffer(0, 2);
    buffer.assign("abcd", 4);
    const int capacity = buffer.Capacity();
    buffer.reserve(3);
    EXPECT_EQ(buffer.Capacity(), capacity);
    buffer.reserve(20);
    EXPECT_EQ(buffer.Text(), "abcd");
    EXPECT_GE(buffer.Capacity(), 22);
}

TEST(HttpBuffer, NegativeLengthsThrow)
{
    InspectableBuffer buffer(0, 0);
    buffer.assign("ab", 2);
    // Each negative length throws before the contents change, as the last check shows.
    EXPECT_THROW(buffer.append("x", -1), std::bad_alloc);
    EXPECT_THROW(buffer.assign("x", -1), std::bad_alloc);
    EXPECT_THROW(buffer.resize(-1), std::bad_alloc);
    EXPECT_THROW(InspectableBuffer(-1, 1), std::bad_alloc);
    EXPECT_EQ(buffer.Text(), "ab");
}

TEST(HttpBuffer, FreeLeavesOnlyTheExtraBlock)
{
    InspectableBuffer plain(0, 0);
    plain.assign("abc", 3);
    // With no extra, free drops the storage to null. With an extra of 3, it keeps an empty block
    // of exactly those 3 bytes.
    plain.free();
    EXPECT_EQ(plain.Capacity(), 0);
    EXPECT_EQ(plain.data(), nullptr);

    InspectableBuffer withExtra(0, 3);
    withExtra.assign("abcdef", 6);
    withExtra.free();
    EXPECT_EQ(withExtra.Capacity(), 3);
    EXPECT_EQ(withExtra.size(), 0);
}

TEST(HttpBuffer, CopyHasExactCapacity)
{
    InspectableBuffer original(0, 0);
    for (char c : std::string("hello world")) {
        original.append(c);
    }
    InspectableBuffer withExtra(0, 5);
    withExtra.assign(original.begin(), original.end());
    // The copy takes exactly length plus extra, 11 + 5 = 16, not whatever capacity the source grew
    // to.
    const InspectableBuffer copy(static_cast<const HttpBuffer&>(withExtra));
    EXPECT_EQ(copy.Text(), "hello world");
    EXPECT_EQ(copy.Extra(), 5);
    EXPECT_EQ(copy.Capacity(), 11 + 5);

    HttpBuffer assigned(0, 0);
    assigned = withExtra;
    EXPECT_EQ(std::string(assigned.begin(), assigned.end()), "hello world");
}

TEST(HttpBuffer, AppendsFromItsOwnStorage)
{
    InspectableBuffer buffer(0, 0);
    buffer.assign("abc", 3);
    // The appended range points into the buffer itself, which must grow from 3 to 6 bytes to take
    // it.
    buffer.append(buffer.begin(), buffer.size());
    EXPECT_EQ(buffer.Text(), "abcabc");
}

TEST(HttpBuffer, SwapExchangesEverything)
{
    InspectableBuffer a(0, 1);
    InspectableBuffer b(0, 7);
    a.assign("aa", 2);
    b.assign("bbbb", 4);
    a.swap(b);
    EXPECT_EQ(a.Text(), "bbbb");
    EXPECT_EQ(a.Extra(), 7);
    EXPECT_EQ(b.Text(), "aa");
    EXPECT_EQ(b.Extra(), 1);
}

TEST(HttpBuffer, StreamWritesThrough)
{
    auto buffer = http::Buffer::Create();
    http::htbos out(*buffer);
    out << "GET";
    out << 12;
    EXPECT_EQ(std::string(buffer->begin(), buffer->end()), "GET12");
    // A byte put straight into the stream buffer is in the HttpBuffer at once, with no put area
    // holding it back.
    out.rdbuf()->sputc('!');
    EXPECT_EQ(buffer->size(), 6);
    // Destroy is called with null to check that it accepts it.
    HttpBuffer::Destroy(nullptr);
}

// Reaches the stream buffer's protected overflow to hand it EOF.
class OverflowProbe : public std::streambuf
{
public:
    // A derived class may name the protected overflow through its own type; the member pointer
    // then calls it on any streambuf.
    static int CallOverflow(std::streambuf* target, int c)
    {
        return (target->*(&OverflowProbe::overflow))(c);
    }
};

TEST(HttpBuffer, StreamIgnoresEof)
{
    HttpBuffer buffer(0, 0);
    http::htbos out(buffer);
    // overflow given EOF returns 0 and adds nothing to the buffer.
    EXPECT_EQ(OverflowProbe::CallOverflow(out.rdbuf(), std::char_traits<char>::eof()), 0);
    EXPECT_EQ(buffer.size(), 0);
}

} // namespace
