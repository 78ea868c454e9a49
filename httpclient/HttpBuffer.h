// Growable byte buffer for request heads and message parts, and a stream that appends to it.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

namespace http {

// Holds count bytes at the start of buf: begin() and end() bound exactly those bytes and size()
// returns count. The constructor is protected and copying is deleted, so instances come from
// Create() or a derived class such as HttpBuffer.
class Buffer
{
public:
    virtual ~Buffer() = default;

    int size() const { return count; }
    char* data() { return buf.get(); }
    char* begin() { return buf.get(); }
    const char* begin() const { return buf.get(); }
    char* end() { return buf.get() + count; }
    const char* end() const { return buf.get() + count; }

    void resize(int n);
    void reserve(int n);
    void clear() { count = 0; }
    void assign(const char* source, int n);
    void assign(const char* first, const char* last);
    void append(char c);
    void append(const char* source, int n);
    void swap(Buffer& other) noexcept;

    static std::shared_ptr<Buffer> Create();

protected:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::unique_ptr<char[]> buf;
    // count is the number of bytes in use; clear() only sets it to 0, so the storage in buf is
    // kept.
    int capacity = 0;
    int count = 0;
    int extra = 0;
};

// Appends everything written to it to a caller-owned buffer, without holding bytes back.
class htbos : public std::ostream
{
public:
    explicit htbos(Buffer& target);

private:
    // htbos_buf overrides only xsputn and overflow and never sets a put area, so every write, down
    // to a single character, reaches target at once.
    class htbos_buf : public std::streambuf
    {
    public:
        explicit htbos_buf(Buffer& target) : target(target) {}

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;

    private:
        // A reference: the Buffer must outlive the stream that writes to it.
        Buffer& target;
    };

    htbos_buf streamBuf;
};

} // namespace http

class HttpBuffer : public http::Buffer
{
public:
    explicit HttpBuffer(int size = 0, int extra = 0);
    HttpBuffer(const HttpBuffer& other);
    HttpBuffer& operator=(const HttpBuffer& other);

    void free();

    static void Destroy(http::Buffer* buffer);
};
