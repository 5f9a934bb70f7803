// ACPI discovery and power-off over fuzzed firmware memory (input layout: README.md).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "drivers/acpi.h"
#include "fakes/fake_hw.h"
#include "support/harness.h"

namespace {
constexpr uint32_t REGION = 0xE0000, REGION_MAX = 0x20000;  // to 1 MiB
constexpr uint32_t SPEC = 6, PLACED_MAX = 64;               // the large table's count, fill, offset, placed count
uint32_t region_bytes = 0, large_at = 0, large_bytes = 0;   // what the last input wrote

uint32_t read32(uint32_t phys)
{
    return fuzz::Input{fake::phys(phys), 4}.number(4);
}

// Whether `length` bytes at `phys` lie in what this input wrote.
bool written(uint32_t phys, uint32_t length)
{
    const auto in = [&](uint32_t start, uint32_t bytes) {
        return phys >= start && length <= bytes && phys - start <= bytes - length;
    };
    return in(REGION, region_bytes) || in(large_at, large_bytes);
}

uint32_t table_length(uint32_t phys)
{
    return written(phys, 8) ? read32(phys + 4) : 0;
}

// Sets the byte at `checksum_at` so that the table at `phys` sums to 0.
void seal(uint32_t phys, uint32_t length, uint32_t checksum_at)
{
    if (written(phys, length) && checksum_at < length) {
        uint8_t* bytes = fake::phys(phys);
        bytes[checksum_at] = 0;
        bytes[checksum_at] = static_cast<uint8_t>(-std::accumulate(bytes, bytes + length, 0u));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start(false);
    if (size == 0 || size - 1 > REGION_MAX + SPEC + PLACED_MAX + 3) {
        return -1;
    }
    std::memset(fake::phys(REGION), 0, region_bytes);
    std::memset(fake::phys(large_at), 0, large_bytes);
    region_bytes = large_at = large_bytes = 0;
    fuzz::Input in{data, size, 1};
    const uint32_t placed = size - 1 >= SPEC ? std::min<uint32_t>(data[SPEC], PLACED_MAX) : 0;
    if ((data[0] & 0x10) != 0 && in.left() < SPEC + placed + 3) {
        in.at = size;  // a description cut short takes the rest
    } else if ((data[0] & 0x10) != 0) {
        large_bytes = 36 + in.number(2) * 16;
        const uint8_t fill = in.number(1);
        large_at = 0x1000000 + (in.number(2) & 0xFFF);
        std::memset(fake::phys(large_at), fill, large_bytes);
        std::memcpy(fake::phys(large_at), "DSDT", 4);
        std::memcpy(fake::phys(large_at + 4), &large_bytes, 4);
        in.at += 1;  // the placed count, read above
        const uint8_t* bytes = data + in.at;
        in.at += placed;
        const uint32_t at = in.number(3) % large_bytes;
        std::memcpy(fake::phys(large_at + at), bytes, std::min(placed, large_bytes - at));
    }
    if (in.left() > REGION_MAX) {
        return -1;
    }
    region_bytes = static_cast<uint32_t>(in.left());
    std::memcpy(fake::phys(REGION), data + in.at, region_bytes);
    const uint32_t rsdt = written(REGION, 20) ? read32(REGION + 16) : 0, rsdt_length = table_length(rsdt);
    for (uint32_t at = 36; (data[0] & 4) != 0 && written(rsdt, rsdt_length) && at + 4 <= rsdt_length; at += 4) {
        if (const uint32_t facp = read32(rsdt + at);
            written(facp, 44) && std::memcmp(fake::phys(facp), "FACP", 4) == 0) {
            seal(read32(facp + 40), table_length(read32(facp + 40)), 9);  // its DSDT
        }
    }
    if ((data[0] & 2) != 0) {
        seal(rsdt, rsdt_length, 9);
    }
    if ((data[0] & 1) != 0) {
        seal(REGION, 20, 8);
    }
    try {
        acpi_init();
        if ((data[0] & 8) != 0 && acpi_is_available()) {
            // Power-off sleeps on the timer while it waits for SCI_EN (a PM1 port may read it clear); the harness
            // ticks only while a key waits.
            fuzz::keys(nullptr, 0, true);
            fake::port_writes.clear();
            acpi_power_off();
            for (const fake::PortAccess& w : fake::port_writes) {  // only SLP_TYP (bits 10-12) and SLP_EN
                fuzz::check(w.width != 16 || (w.value & ~0x3C00u) == 0, "a PM1 write beyond SLP_TYP and SLP_EN");
            }
        }
    } catch (const std::out_of_range&) {
        // A table beyond the fake's 64 MiB of physical memory, where the fake cannot follow it.
    }
    return 0;
}
