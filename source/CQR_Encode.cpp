#include "CQR_Encode.h"

#include <memory>
#include <qrencode.h>
#include <string>

namespace {

struct QRcodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeDeleter>;

constexpr int MaxVersion = 40;

QRcodePtr encode(const char* data, int length, int version, QRecLevel level)
{
    const std::string bytes(data, static_cast<std::size_t>(length));
    // Text without NUL bytes goes through the mode optimiser (digits and capitals take fewer bits);
    // anything else is encoded as plain 8-bit data.
    if (bytes.find('\0') == std::string::npos)
        return QRcodePtr(QRcode_encodeString(bytes.c_str(), version, level, QR_MODE_8, 1));
    return QRcodePtr(
        QRcode_encodeData(length, reinterpret_cast<const unsigned char*>(bytes.data()), version, level));
}

} // namespace

CQR_Encode::CQR_Encode() = default;

bool CQR_Encode::EncodeData(int level, int version, bool autoExtent, int mask, const char* data, int length)
{
    if (level < QR_ECLEVEL_L || level > QR_ECLEVEL_H || version < 0 || version > MaxVersion || mask != -1 ||
        data == nullptr || length <= 0)
        return false;

    const QRcodePtr code = encode(data, length, version, static_cast<QRecLevel>(level));
    if (!code || code->width <= 0 || code->width > MaxSymbolSize)
        return false;
    // libqrencode always raises a version that is too small; honour a caller that forbids it.
    if (version != 0 && !autoExtent && code->version != version)
        return false;

    m_modules = {};
    const int width = code->width;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x)
            m_modules[x][y] = code->data[y * width + x] & 1;
    }
    m_symbolSize = width;
    m_version = code->version;
    return true;
}
