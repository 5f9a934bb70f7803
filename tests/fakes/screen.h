// Reading the VGA text screen (physical 0xB8000 in the fake arena) and the
// hardware cursor (CRT registers 14 and 15 through ports 0x3D4/0x3D5).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "fakes/fake_hw.h"

namespace screen {

inline char char_at(uint32_t x, uint32_t y)
{
    return static_cast<char>(fake::phys(0xB8000 + (y * 80 + x) * 2)[0]);
}
inline uint8_t attr_at(uint32_t x, uint32_t y)
{
    return fake::phys(0xB8000 + (y * 80 + x) * 2)[1];
}
// The 80 characters of row y as stored; the 2000 attribute bytes.
inline std::string row(uint32_t y)
{
    std::string out;
    for (uint32_t x = 0; x < 80; ++x) {
        out += char_at(x, y);
    }
    return out;
}
inline std::string attributes()
{
    std::string out;
    for (uint32_t cell = 0; cell < 2000; ++cell) {
        out += static_cast<char>(attr_at(cell % 80, cell / 80));
    }
    return out;
}
// Row y without its trailing blanks and zero bytes: what a reader sees.
inline std::string line(uint32_t y)
{
    const std::string out = row(y);
    const size_t end = out.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}
// All 25 lines, each followed by '\n'; what text() gives for a screen
// showing `lines` (row, text) and nothing else.
inline std::string text()
{
    std::string out;
    for (uint32_t y = 0; y < 25; ++y) {
        out += line(y) + '\n';
    }
    return out;
}
inline std::string showing(std::initializer_list<std::pair<uint32_t, std::string>> lines)
{
    std::string out;
    for (uint32_t y = 0; y < 25; ++y) {
        for (const auto& [at, text] : lines) {
            out += at == y ? text : "";
        }
        out += '\n';
    }
    return out;
}

// The cell position last programmed into the hardware cursor, or -1.
inline int32_t hw_cursor()
{
    int32_t high = -1, low = -1;
    uint32_t index = 0;
    for (const auto& w : fake::port_writes) {
        if (w.port == 0x3D4) {
            index = w.value;
        } else if (w.port == 0x3D5 && (index == 14 || index == 15)) {
            (index == 14 ? high : low) = static_cast<int32_t>(w.value);
        }
    }
    return high < 0 || low < 0 ? -1 : high * 256 + low;
}

}  // namespace screen
