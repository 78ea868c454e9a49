/*
 * Replays the saved inputs of the response-parser and URL fuzz targets as ordinary tests. Each
 * input is read from its target's corpus directory under TEST_DATA_DIR and passed to the target
 * function.
 */
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Replays every saved input of a fuzz target; a crash or an abort fails the test.
void ReplayCorpus(const std::string& name, void (*target)(const uint8_t*, size_t))
{
    const std::filesystem::path dir = std::filesystem::path(TEST_DATA_DIR) / "httpclient" / "corpus" / name;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Names the input file in any failure raised while it runs.
        SCOPED_TRACE(entry.path().string());
        target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
    }
    // An empty corpus would otherwise pass with nothing replayed; a missing directory makes
    // directory_iterator throw.
    EXPECT_GT(replayed, 0);
}

TEST(FuzzCorpus, ResponseParser)
{
    ReplayCorpus("response", FuzzResponseParser);
}

TEST(FuzzCorpus, UrlFunctions)
{
    ReplayCorpus("url", FuzzUrlFunctions);
}

} // namespace
