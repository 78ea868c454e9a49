// QR-code encoder: turns bytes into the module matrix of an ISO/IEC 18004 symbol (libqrencode underneath).
#pragma once

#include <array>
#include <cstdint>

class CQR_Encode
{
public:
    // The largest symbol (version 40) has 177 modules per side.
    static constexpr int MaxSymbolSize = 177;
    using ModuleMatrix = std::array<std::array<std::uint8_t, MaxSymbolSize>, MaxSymbolSize>;

    CQR_Encode();

    // level: error correction 0 L, 1 M, 2 Q, 3 H. version: 1 to 40, or 0 for the smallest that holds
    // the data. autoExtent: a given version may be raised when the data does not fit in it.
    // mask: -1 lets the encoder choose the pattern with the lowest penalty; libqrencode offers no
    // fixed pattern, so any other value is refused. On failure the previous symbol is kept.
    bool EncodeData(int level, int version, bool autoExtent, int mask, const char* data, int length);

    // Modules per side of the last encoded symbol; 0 before the first success.
    int symbolSize() const { return m_symbolSize; }
    // Version (1 to 40) of the last encoded symbol; 0 before the first success.
    int version() const { return m_version; }
    // Indexed by column, then row; a non-zero entry is a dark module.
    const ModuleMatrix& modules() const { return m_modules; }

private:
    int m_symbolSize = 0;
    int m_version = 0;
    ModuleMatrix m_modules{};
};
