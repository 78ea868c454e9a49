#include "LiveHeapBlocks.h"

namespace {

// Of the calling thread only: what other threads allocate and free meanwhile (a fuzzer's watchdog, say) is
// not the call's doing. Initial-exec, so that reaching it never allocates.
thread_local long liveBlocks __attribute__((tls_model("initial-exec"))) = 0;

} // namespace

// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define COUNT_THROUGH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COUNT_THROUGH_SANITIZER 1
#endif
#endif

#ifdef COUNT_THROUGH_SANITIZER
// The sanitizer replaces malloc; it tells of every block it hands out and takes back. Declared here: GCC
// ships the sanitizers' runtime without their interface headers.
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void countAllocation(const volatile void*, size_t)
{
    ++liveBlocks;
}

void countRelease(const volatile void*)
{
    --liveBlocks;
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);

} // namespace

long liveHeapBlocks()
{
    return hooksInstalled != 0 ? liveBlocks : 0;
}

#else
// glibc lets a program replace malloc and its kin; these count and hand on to glibc's own allocator, which
// every library of the process then uses through them.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

void* counted(void* block)
{
    if (block != nullptr)
        ++liveBlocks;
    return block;
}

} // namespace

extern "C" void* malloc(size_t size) noexcept
{
    return counted(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) noexcept
{
    return counted(__libc_calloc(count, size));
}

extern "C" void* realloc(void* block, size_t size) noexcept
{
    if (block == nullptr)
        return counted(__libc_realloc(block, size));
    void* moved = __libc_realloc(block, size);
    if (size == 0 && moved == nullptr)
        --liveBlocks; // freed
    return moved;
}

extern "C" void* memalign(size_t alignment, size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}

extern "C" int posix_memalign(void** block, size_t alignment, size_t size) noexcept
{
    void* allocated = counted(__libc_memalign(alignment, size));
    if (allocated == nullptr)
        return ENOMEM;
    *block = allocated;
    return 0;
}

extern "C" void free(void* block) noexcept
{
    if (block != nullptr)
        --liveBlocks;
    __libc_free(block);
}

long liveHeapBlocks()
{
    return liveBlocks;
}
#endif
