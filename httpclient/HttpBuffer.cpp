/*
 * A growable byte buffer keeps count bytes in use inside capacity bytes of storage, always leaving
 * room for extra more bytes past count. resize does the growing and the others build on it:
 * reserve, assign and append, while htbos is an ostream whose writes append to a Buffer.
 * HttpBuffer adds the constructors, copying, free and the deleter that Create uses for its shared
 * pointer.
 */
#include "HttpBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace http {

void Buffer::resize(int n)
{
    if (n < 0) {
        throw std::bad_alloc();
    }
    // Example: capacity 100, extra 4, n 120 gives need 124; 1.5 × 100 = 150 wins, so 150 bytes are
    // allocated. Shrinking keeps the storage.
    const long long need = static_cast<long long>(n) + extra;
    if (capacity >= need) {
        count = n;
        return;
    }
    const long long newCapacity = std::max(need, static_cast<long long>(capacity) + capacity / 2);
    if (newCapacity > std::numeric_limits<int>::max()) {
        throw std::bad_alloc();
    }
    std::unique_ptr<char[]> storage(new char[newCapacity]);
    if (count > 0) {
        // Only the count bytes in use are copied; newly grown bytes stay uninitialized.
        std::memcpy(storage.get(), buf.get(), count);
    }
    buf = std::move(storage);
    capacity = static_cast<int>(newCapacity);
    count = n;
}

void Buffer::reserve(int n)
{
    // Grows the storage for n bytes plus extra but puts count back, so the size in use does not
    // change.
    if (count < n) {
        const int oldCount = count;
        resize(n);
        count = oldCount;
    }
}

void Buffer::assign(const char* source, int n)
{
    if (n < 0) {
        throw std::bad_alloc();
    }
    // The source may lie inside this buffer; growing moves the storage.
    const bool inside = source >= buf.get() && source < buf.get() + capacity;
    // The offset is kept as an index because resize may replace the storage the pointer points
    // into.
    const long offset = inside ? source - buf.get() : 0;
    resize(n);
    if (n > 0) {
        // memmove, since a source inside the buffer may overlap the destination.
        std::memmove(buf.get(), inside ? buf.get() + offset : source, n);
    }
}

void Buffer::assign(const char* first, const char* last)
{
    const long n = last - first;
    if (n > std::numeric_limits<int>::max()) {
        throw std::bad_alloc();
    }
    assign(first, static_cast<int>(n));
}

void Buffer::append(char c)
{
    // Prevents count + 1 from overflowing int.
    if (count == std::numeric_limits<int>::max()) {
        throw std::bad_alloc();
    }
    resize(count + 1);
    buf[count - 1] = c;
}

void Buffer::append(const char* source, int n)
{
    // Written as n > max − count so the check itself cannot overflow.
    if (n < 0 || n > std::numeric_limits<int>::max() - count) {
        throw std::bad_alloc();
    }
    const bool inside = source >= buf.get() && source < buf.get() + capacity;
    const long offset = inside ? source - buf.get() : 0;
    const int oldCount = count;
    resize(count + n);
    if (n > 0) {
        std::memmove(buf.get() + oldCount, inside ? buf.get() + offset : source, n);
    }
}

void Buffer::swap(Buffer& other) noexcept
{
    std::swap(buf, other.buf);
    std::swap(capacity, other.capacity);
    std::swap(count, other.count);
    // extra travels with the storage, so each buffer keeps the reserve that matches its capacity.
    std::swap(extra, other.extra);
}

std::shared_ptr<Buffer> Buffer::Create()
{
    // Destroy as the deleter makes the shared pointer delete through HttpBuffer.
    return std::shared_ptr<Buffer>(new HttpBuffer(0, 0), HttpBuffer::Destroy);
}

htbos::htbos(Buffer& target) : std::ostream(nullptr), streamBuf(target)
{
    // The stream buffer member is built after the ostream base, so it is only attached here.
    rdbuf(&streamBuf);
}

std::streamsize htbos::htbos_buf::xsputn(const char* s, std::streamsize n)
{
    if (n > std::numeric_limits<int>::max()) {
        throw std::bad_alloc();
    }
    target.append(s, static_cast<int>(n));
    return n;
}

htbos::htbos_buf::int_type htbos::htbos_buf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Returning 0, not eof, reports success for an eof argument.
        return 0;
    }
    target.append(traits_type::to_char_type(c));
    return c;
}

} // namespace http

HttpBuffer::HttpBuffer(int size, int extra)
{
    // A negative extra is treated as 0. With no size and no extra, no storage is allocated.
    this->extra = std::max(extra, 0);
    if (size < 1 && this->extra < 1) {
        return;
    }
    resize(size);
}

HttpBuffer::HttpBuffer(const HttpBuffer& other) : http::Buffer()
{
    extra = other.extra;
    assign(other.begin(), other.end());
}

HttpBuffer& HttpBuffer::operator=(const HttpBuffer& other)
{
    if (this != &other) {
        extra = other.extra;
        assign(other.begin(), other.end());
    }
    return *this;
}

// Storage is released, but a fresh extra-sized block is allocated, so capacity never drops below
// extra.
void HttpBuffer::free()
{
    buf.reset();
    capacity = 0;
    count = 0;
    if (extra > 0) {
        buf.reset(new char[extra]);
        capacity = extra;
    }
}

void HttpBuffer::Destroy(http::Buffer* buffer)
{
    // If buffer is not an HttpBuffer, the cast yields null and the delete does nothing.
    delete dynamic_cast<HttpBuffer*>(buffer);
}
