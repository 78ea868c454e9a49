// Fuzz target of the check of untrusted JSON against Qt's parser itself: whatever text the check lets through
// under either grammar, Qt parses it without leaving a heap block behind.
#include "LiveHeapBlocks.h"
#include "UntrustedJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Qt's first parse fills what it caches for good.
    QJsonDocument::fromJson(R"({"a": [1], "b": {"c": "d"}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const JsonGrammar grammar : {JsonGrammar::Strict, JsonGrammar::AsQtReads}) {
        bool accepted = false;
        const long left = blocksLeftBy([&] { accepted = !parseUntrustedJson(text, grammar).isNull(); });
        if (left > 0) {
            std::fprintf(stderr, "%s text %s, and %ld heap blocks are left behind\n",
                         grammar == JsonGrammar::Strict ? "strict" : "as Qt reads",
                         accepted ? "let through" : "refused", left);
            std::abort();
        }
    }
    return 0;
}
