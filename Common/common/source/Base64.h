// Base64 text from bytes (standard and URL-safe alphabets) and a quick check for Base64 text.
#pragma once

#include <string>
#include <vector>

std::string Base64Encode(const unsigned char* data, unsigned long length);
std::string Base64Encode(const std::vector<unsigned char>& data);
std::string Base64UrlEncode(const unsigned char* data, unsigned long length);
std::string Base64UrlEncode(const std::vector<unsigned char>& data);

// True when the bytes are a run of Base64 alphabet characters followed only by "=".
// Neither the length nor the amount of padding is checked.
bool isBase64(const unsigned char* data, int length);
