// Bodies of the fuzz targets, shared by the libFuzzer programs and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds a response in pieces whose size the first byte picks, then undoes its chunked framing.
void FuzzResponseParser(const uint8_t* data, size_t size);

// Runs the URL, path, query and cookie helpers over one text.
void FuzzUrlFunctions(const uint8_t* data, size_t size);
