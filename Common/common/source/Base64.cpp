/*
 * Turns bytes into Base64 text: the standard form with "=" padding, and a URL-safe form built from
 * it by swapping two characters and dropping the padding. isBase64 checks only the pattern of
 * characters. Every encoder goes through the pointer overload of Base64Encode.
 */
#include "Base64.h"

#include <algorithm>
#include <cctype>

namespace {

const std::string& alphabet()
{
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return chars;
}

} // namespace

std::string Base64Encode(const unsigned char* data, unsigned long length)
{
    const std::string& chars = alphabet();
    std::string out;
    // Four characters for each started group of three bytes, so 5 bytes reserve (5 + 2) / 3 * 4 =
    // 8.
    out.reserve((length + 2) / 3 * 4);
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make one 24-bit group, which is cut into four 6-bit alphabet indexes from
        // the top down.
        const unsigned long group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += chars[(group >> 18) & 0x3F];
        out += chars[(group >> 12) & 0x3F];
        out += chars[(group >> 6) & 0x3F];
        out += chars[group & 0x3F];
    }
    const unsigned long rest = length - i;
    if (rest > 0) {
        // One or two bytes are left, and missing bytes count as zero. One byte gives two
        // characters and "==", while two bytes give three characters and "=".
        const unsigned long group = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out += chars[(group >> 18) & 0x3F];
        out += chars[(group >> 12) & 0x3F];
        out += rest == 2 ? chars[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Encode(const std::vector<unsigned char>& data)
{
    return Base64Encode(data.data(), data.size());
}

std::string Base64UrlEncode(const unsigned char* data, unsigned long length)
{
    std::string out = Base64Encode(data, length);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    // Padding only appears at the end, so cutting at the first "=" removes all of it.
    const std::string::size_type padding = out.find('=');
    if (padding != std::string::npos)
        out.erase(padding);
    return out;
}

std::string Base64UrlEncode(const std::vector<unsigned char>& data)
{
    return Base64UrlEncode(data.data(), data.size());
}

bool isBase64(const unsigned char* data, int length)
{
    if (length < 1)
        return false;
    int i = 0;
    while (i < length && (std::isalnum(data[i]) || data[i] == '+' || data[i] == '/'))
        ++i;
    for (; i < length; ++i) {
        if (data[i] != '=')
            return false;
    }
    return true;
}
