// ACPI discovery over fuzzed firmware memory: the input's bytes after the
// first (and after the large table's description, below) lie at physical
// 0xE0000, where the scan for the root pointer starts, in the
// physical-memory arena of tests/fakes (zero elsewhere), and acpi_init looks
// for its tables there and wherever their addresses point.
//
// Checksums are what a mutation almost never gets right, so the first byte
// asks for them to be made right, as firmware makes them: bit 0 seals the
// pointer at 0xE0000 (its first 20 bytes), bit 1 the RSDT it names and bit
// 2 the DSDT of every FACP that RSDT lists, when they lie in the input or in
// the large table; bit 3 powers off afterwards when ACPI was found.
//
// Bit 4 adds a large table, as real PCs' DSDTs are (hundreds of KiB, more
// than the 128 KiB window), built from a few bytes rather than given whole:
// after the first byte, a 16-bit count c (the table is 36 + 16 c bytes, to
// just past the 1 MiB the kernel reads), a fill byte, a 16-bit offset into
// the page at 16 MiB where the table starts (its low 12 bits), a byte n and
// n bytes (at most 64) to place at a 24-bit offset (taken modulo the
// length). The table's length field is set; the rest is the fill.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "drivers/acpi.h"
#include "fakes/fake_hw.h"
#include "support/harness.h"

namespace {

constexpr uint32_t REGION = 0xE0000;
constexpr uint32_t REGION_MAX = 0x20000;  // to 1 MiB
uint32_t region_bytes = 0;                // what the last input wrote

constexpr uint8_t LARGE_TABLE = 0x10;
constexpr uint32_t LARGE_PAGE = 0x1000000;
constexpr uint32_t LARGE_MIN = 36;  // a header
constexpr uint32_t LARGE_UNIT = 16;
constexpr uint32_t LARGE_PLACED_MAX = 64;
constexpr uint32_t LARGE_SPEC_BYTES = 6;  // count, fill, offset, placed count
uint32_t large_at = 0;                    // the last input's large table
uint32_t large_bytes = 0;

uint32_t read32(uint32_t phys)
{
    uint32_t value;
    std::memcpy(&value, fake::phys(phys), 4);
    return value;
}

bool inside(uint32_t phys, uint32_t length, uint32_t start, uint32_t bytes)
{
    return phys >= start && length <= bytes && phys - start <= bytes - length;
}

// In what this input wrote: the region, or the large table.
bool in_region(uint32_t phys, uint32_t length)
{
    return inside(phys, length, REGION, region_bytes) || inside(phys, length, large_at, large_bytes);
}

uint32_t little_endian(const uint8_t* bytes, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        value |= uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

// Builds the large table from its description at `layout`; the bytes it used.
size_t build_large_table(const uint8_t* layout, size_t size)
{
    if (size < LARGE_SPEC_BYTES) {
        return size;
    }
    const uint32_t placed =
        layout[LARGE_SPEC_BYTES - 1] < LARGE_PLACED_MAX ? layout[LARGE_SPEC_BYTES - 1] : LARGE_PLACED_MAX;
    if (size < LARGE_SPEC_BYTES + placed + 3) {
        return size;
    }
    large_bytes = LARGE_MIN + little_endian(layout, 2) * LARGE_UNIT;
    large_at = LARGE_PAGE + (little_endian(layout + 3, 2) & 0xFFF);
    std::memset(fake::phys(large_at), layout[2], large_bytes);
    std::memcpy(fake::phys(large_at), "DSDT", 4);
    std::memcpy(fake::phys(large_at + 4), &large_bytes, 4);
    const uint32_t at = little_endian(layout + LARGE_SPEC_BYTES + placed, 3) % large_bytes;
    const uint32_t room = large_bytes - at;
    std::memcpy(fake::phys(large_at + at), layout + LARGE_SPEC_BYTES, placed < room ? placed : room);
    return LARGE_SPEC_BYTES + placed + 3;
}

// Sets the byte at `checksum_at` so that `length` bytes from `phys` sum to 0.
void seal(uint32_t phys, uint32_t length, uint32_t checksum_at)
{
    if (!in_region(phys, length) || checksum_at >= length) {
        return;
    }
    uint8_t* bytes = fake::phys(phys);
    bytes[checksum_at] = 0;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    bytes[checksum_at] = static_cast<uint8_t>(-sum);
}

uint32_t table_length(uint32_t phys)
{
    return in_region(phys, 8) ? read32(phys + 4) : 0;
}

void seal_tables(uint8_t flags)
{
    const uint32_t rsdt = in_region(REGION, 20) ? read32(REGION + 16) : 0;
    const uint32_t rsdt_length = table_length(rsdt);
    if ((flags & 4) != 0 && rsdt_length >= 36 && in_region(rsdt, rsdt_length)) {
        for (uint32_t at = 36; at + 4 <= rsdt_length; at += 4) {
            const uint32_t fadt = read32(rsdt + at);
            if (in_region(fadt, 44) && std::memcmp(fake::phys(fadt), "FACP", 4) == 0) {
                const uint32_t dsdt = read32(fadt + 40);
                seal(dsdt, table_length(dsdt), 9);
            }
        }
    }
    if ((flags & 2) != 0) {
        seal(rsdt, rsdt_length, 9);
    }
    if ((flags & 1) != 0) {
        seal(REGION, 20, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool booted = (fuzz::boot(false), true);
    (void)booted;
    if (size == 0 || size - 1 > REGION_MAX + LARGE_SPEC_BYTES + LARGE_PLACED_MAX + 3) {
        return -1;
    }
    fuzz::turn();
    std::memset(fake::phys(REGION), 0, region_bytes);
    std::memset(fake::phys(large_at), 0, large_bytes);
    region_bytes = large_at = large_bytes = 0;
    size_t used = 1;
    if ((data[0] & LARGE_TABLE) != 0) {
        used += build_large_table(data + 1, size - 1);
    }
    if (size - used > REGION_MAX) {
        return -1;
    }
    region_bytes = static_cast<uint32_t>(size - used);
    std::memcpy(fake::phys(REGION), data + used, region_bytes);
    seal_tables(data[0]);
    try {
        acpi_init();
        if ((data[0] & 8) != 0 && acpi_is_available()) {
            // Power-off sleeps on the timer while it waits for SCI_EN (a
            // PM1 port that reads it clear); the harness's waits tick only
            // while a key is there to take.
            fuzz::keys_endless_enter();
            fake::port_writes.clear();
            acpi_power_off();
            // Only SLP_TYP (bits 10-12) and SLP_EN go to the PM1 control ports.
            for (const fake::PortAccess& w : fake::port_writes) {
                fuzz::check(w.width != 16 || (w.value & ~0x3C00u) == 0, "a PM1 write beyond SLP_TYP and SLP_EN");
            }
        }
    } catch (const std::out_of_range&) {
        // A table beyond the fake's 64 MiB of physical memory: the fake
        // cannot follow it there.
    }
    return 0;
}
