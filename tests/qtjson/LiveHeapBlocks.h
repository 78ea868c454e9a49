// A count of the heap blocks that the process holds, to tell whether a call lost memory: the call leaves the
// count as it found it, once a first call has filled whatever it caches.
#pragma once

// Blocks that the calling thread allocated less those it freed since it started: through malloc and its
// kin, which this unit counts itself, or through the sanitizer's allocator hooks in a build with
// AddressSanitizer.
long liveHeapBlocks();

// How many more blocks the process holds after `call` than before it.
template <typename Call>
long blocksLeftBy(Call call)
{
    const long before = liveHeapBlocks();
    call();
    return liveHeapBlocks() - before;
}
