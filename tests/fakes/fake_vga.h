// A VGA DAC: 256 entries of three 6-bit values, written from the index set at
// 0x3C8, read from that at 0x3C7, both through the data port 0x3C9.
#pragma once

#include <array>
#include <cstdint>

#include "fakes/fake_hw.h"

namespace fake::vga {

using Dac = std::array<uint8_t, 256 * 3>;
Dac& dac();     // the DAC's entries; a test may set them first
void attach();  // a fresh DAC (every entry black) on the port bus

}  // namespace fake::vga
