// Reading the VGA text screen (physical 0xB8000 in the fake arena) and the
// hardware cursor (CRT registers 14 and 15 through ports 0x3D4/0x3D5).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "fakes/fake_hw.h"

namespace screen {

// clang-format off
inline uint8_t attr_at(uint32_t x, uint32_t y) { return fake::phys(0xB8000 + (y * 80 + x) * 2)[1]; }
// `cells` cells from row y as stored: byte `first` of each (0 the character, 1 the attribute).
inline std::string row(uint32_t y, uint32_t cells = 80, uint32_t first = 0)
{
    std::string out;
    for (uint32_t x = 0; x < cells; ++x) { out += static_cast<char>(fake::phys(0xB8000 + (y * 80 + x) * 2)[first]); }
    return out;
}
inline std::string attributes() { return row(0, 2000, 1); }
// Row y without its trailing blanks and zero bytes: what a reader sees.
inline std::string line(uint32_t y) { const std::string out = row(y); return out.substr(0, out.find_last_not_of(std::string(" \0", 2)) + 1); }
// All 25 lines, each followed by '\n'; showing(): what text() gives for a screen with only `lines` (row, text).
inline std::string text() { std::string out; for (uint32_t y = 0; y < 25; ++y) { out += line(y) + '\n'; } return out; }
inline std::string showing(std::initializer_list<std::pair<uint32_t, std::string>> lines)
{
    std::string out(25, '\n');
    for (auto it = std::rbegin(lines); it != std::rend(lines); ++it) { out.insert(it->first, it->second); }
    return out;
}
// The cell position last programmed into the hardware cursor, or -1.
inline int32_t hw_cursor()
{
    int32_t cursor[2] = {-1, -1};
    uint32_t index = 0;
    for (const auto& w : fake::port_writes) {
        index = w.port == 0x3D4 ? w.value : index;
        if (w.port == 0x3D5 && (index == 14 || index == 15)) { cursor[index - 14] = static_cast<int32_t>(w.value); }
    }
    return cursor[0] < 0 || cursor[1] < 0 ? -1 : cursor[0] * 256 + cursor[1];
}
// clang-format on

}  // namespace screen
