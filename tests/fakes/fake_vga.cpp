// The fake VGA DAC behind tests/fakes/fake_vga.h.
#include "fakes/fake_vga.h"

namespace fake::vga {

namespace {
Dac entries;
uint32_t write_at = 0, read_at = 0;  // component positions, entry * 3 + component
}  // namespace

// clang-format off
Dac& dac() { return entries; }

// The DAC keeps 6 bits of each component; its index wraps after entry 255.
void attach()
{
    entries = Dac{};
    write_at = read_at = 0;
    on_write(0x3C8, [](uint16_t, uint32_t index) { write_at = (index & 0xFF) * 3; });
    on_write(0x3C7, [](uint16_t, uint32_t index) { read_at = (index & 0xFF) * 3; });
    on_write(0x3C9, [](uint16_t, uint32_t value) { entries[write_at] = value & 0x3F, write_at = (write_at + 1) % entries.size(); });
    on_read(0x3C9, [](uint16_t) { const uint32_t value = entries[read_at]; read_at = (read_at + 1) % entries.size(); return value; });
}
// clang-format on

}  // namespace fake::vga
