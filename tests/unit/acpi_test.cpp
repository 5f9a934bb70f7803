// ACPI discovery against fake firmware tables in the physical arena, and the
// port writes of power-off.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <tuple>
#include <vector>

#include "cpu/timer.h"
#include "drivers/acpi.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "mm/pmm.h"

namespace {

constexpr uint16_t SMI_PORT = 0xB2, PM1A = 0x604, PM1B = 0x608;
constexpr uint8_t ENABLE_VALUE = 0xF1;

// Where a firmware puts its tables; every address is a physical one.
struct Firmware {
    uint32_t rsdp = 0xF5A10, rsdt = 0x1FE1000;
    uint32_t fadt = 0x1FE0F00;  // below the RSDT and off a page boundary, as QEMU has it
    uint32_t dsdt = 0x1FE0040, dsdt_length = 0x400;
    uint32_t pm1a = PM1A;
    uint16_t pm1b = 0;
    uint8_t enable_value = ENABLE_VALUE;
    bool s5 = true, rsdt_broken = false;   // rsdt_broken: its sum is not 0
    uint32_t s5_at = 0;                    // the name's offset in the DSDT; 0: 20 bytes before its end
    std::vector<uint8_t> s5_package = {};  // the AML after the name
};

void put32(uint32_t phys, uint32_t value)
{
    std::memcpy(fake::phys(phys), &value, 4);
}

// The checksum byte that makes `length` bytes sum to 0.
void seal(uint32_t phys, uint32_t length, uint32_t checksum_at = 9)
{
    uint8_t* bytes = fake::phys(phys);
    bytes[checksum_at] = 0;
    bytes[checksum_at] = static_cast<uint8_t>(-std::accumulate(bytes, bytes + length, 0u));
}

// A table's header and zero body; `fill` then writes its fields before the seal.
void table(
    uint32_t phys, const char* signature, uint32_t length, const std::function<void()>& fill = [] {})
{
    std::memset(fake::phys(phys), 0, length);
    std::memcpy(fake::phys(phys), signature, 4);
    put32(phys + 4, length);
    fill();
    seal(phys, length);
}

void install(const Firmware& f)
{
    std::memcpy(fake::phys(f.rsdp), "RSD PTR ", 8);
    put32(f.rsdp + 16, f.rsdt);
    seal(f.rsdp, 20, 8);
    table(f.rsdt, "RSDT", 44, [&] {
        put32(f.rsdt + 36, 0x1FE0800);  // another table first: the search goes on past it
        put32(f.rsdt + 40, f.fadt);
    });
    fake::phys(f.rsdt)[20] ^= f.rsdt_broken ? 0xFF : 0;
    table(0x1FE0800, "APIC", 40);
    table(f.fadt, "FACP", 116, [&] {
        for (const auto& [at, value] : {std::pair{40u, f.dsdt}, {48u, SMI_PORT}, {64u, f.pm1a}, {68u, f.pm1b}}) {
            put32(f.fadt + at, value);
        }
        fake::phys(f.fadt)[52] = f.enable_value;
    });
    table(f.dsdt, "DSDT", f.dsdt_length, [&] {
        const uint32_t at = f.dsdt + (f.s5_at != 0 ? f.s5_at : f.dsdt_length - 20);
        std::memcpy(fake::phys(at), f.s5 ? "_S5_" : "_S4_", 4);
        std::copy(f.s5_package.begin(), f.s5_package.end(), fake::phys(at + 4));
    });
}

// The page the 128 KiB window starts on, 0 when nothing is mapped there.
uint32_t window()
{
    try {
        return fake::translate(0xF0000000) & ~0xFFFu;
    } catch (const fake::PageFault&) {
        return 0;
    }
}

constexpr uint32_t BIG = 300 * 1024;

// A DSDT of 300 KiB, as real ones run to hundreds of KiB, with "_S5_" at `s5_at`.
Firmware big(uint32_t s5_at, const std::vector<uint8_t>& package, uint16_t pm1b = 0)
{
    return {.dsdt = 0x1000040, .dsdt_length = BIG, .pm1b = pm1b, .s5_at = s5_at, .s5_package = package};
}

class AcpiTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::floppy::init_kernel_memory();
        pit_init();
        sleep_timer_init();
        fake::on_relax = [] { timer_tick(0); };
        fake::relax_limit = 2000;
    }
};

// Every case starts from fresh memory; the window's page table is taken once and kept, so a second
// discovery neither takes nor gives back frames. Power-off enables ACPI mode only when it is off and can
// be, polls SCI_EN for at most 301 ticks, and writes SLP_EN to both blocks. A DSDT is summed and searched
// in window steps; the sleep type in the package after "_S5_" goes in bits 10-12, one it cannot decode
// leaves 0. pm1 0: discovery refuses the tables and power-off writes nothing.
TEST_F(AcpiTest, DiscoveryFindsTheTablesWhereverTheyLieAndPowerOffWritesTheS5SleepTypeWithSlpEn)
{
    constexpr uint32_t FIRST_STEP = 0x20000 - 0x40;  // the DSDT starts 0x40 into its page
    const std::vector<uint8_t> type_7 = {0x12, 0x08, 0x04, 0x0A, 0x07, 0x0A, 0x07, 0x00, 0x00};  // {7, 7, 0, 0}
    // clang-format off
    const struct { const char* what; Firmware firmware; uint32_t sci_at_start, pm1; } cases[] = {
        {"switched on, polled until SCI_EN; both blocks written", {.pm1b = PM1B}, 0, 0x2000},
        {"no way to enable: SLP_EN all the same", {.enable_value = 0}, 0, 0x2000},
        {"FADT and DSDT above the RSDT, in ACPI mode already", {.fadt = 0x1FE3A40, .dsdt = 0x1FF0010}, 1, 0x2000},
        {"a DSDT read in two steps", {.dsdt = 0x1000040, .dsdt_length = 0x20000}, 1, 0x2000},
        {"longer than any table", {.dsdt = 0x1000040, .dsdt_length = 0x100001}, 1, 0},
        {"shorter than a header", {.dsdt_length = 20}, 1, 0},
        {"no _S5_", {.s5 = false}, 1, 0},
        {"an RSDT that does not sum to 0", {.rsdt_broken = true}, 1, 0},
        {"a root pointer whose 20 bytes cross 1 MiB", {.rsdp = 0xFFFF0}, 1, 0},
        {"no PM1a port to write", {.pm1a = 0}, 1, 0},
        {"sleep type 7 near the end", big(BIG - 40, type_7, PM1B), 1, 0x3C00},
        // A two-byte package length, and One for SLP_TYPb.
        {"across the first step", big(FIRST_STEP - 2, {0x12, 0x47, 0x00, 0x04, 0x0A, 0x05, 0x01, 0, 0}), 1, 0x3400},
        {"a sleep type beyond 3 bits", big(BIG - 40, {0x12, 0x08, 0x04, 0x0A, 0x09, 0x0A, 0x09, 0, 0}), 1, 0x2000},
        {"one element", big(BIG - 40, {0x12, 0x04, 0x01, 0x0A, 0x05}), 1, 0x2000},
        {"a method, not a package", big(BIG - 40, {0x14, 0x08}), 1, 0x2000},
        {"a method named _S5_, then the package", big(BIG - 60, {0x14, 0x08, '_', 'S', '5', '_', 0x12, 0x08, 0x04, 0x0A, 0x07, 0x0A, 0x07, 0, 0}), 1, 0x3C00},
    };
    // clang-format on
    for (const auto& [what, firmware, sci_at_start, pm1] : cases) {
        SCOPED_TRACE(what);
        SetUp();
        install(firmware);
        std::memcpy(fake::phys(0xE0010), "RSD PTR ", 9);  // an earlier candidate with a wrong sum
        acpi_init();
        const uint32_t used = pmm_used_size(true);
        EXPECT_NO_THROW(acpi_init());
        const bool fadt_in_view = window() != 0 && firmware.fadt + 116 - window() <= 0x20000;  // where it ends
        EXPECT_EQ((std::tuple{acpi_is_available(), fadt_in_view, pmm_used_size(true)}),
                  (std::tuple{pm1 != 0, pm1 != 0, used}));
        fake::port_writes.clear();
        for (const uint16_t port : {PM1A, PM1B}) {
            fake::set_default_read(port, 1);
        }
        fake::queue_reads(PM1A, {sci_at_start, 0});
        acpi_power_off();
        using Values = std::vector<uint32_t>;
        const Values written = pm1 != 0 ? Values{pm1} : Values{};
        EXPECT_EQ((std::tuple{fake::writes_to(SMI_PORT).size(), fake::writes_to(PM1A), fake::writes_to(PM1B),
                              fake::interrupts_on}),
                  (std::tuple{pm1 != 0 && sci_at_start == 0 && firmware.enable_value != 0 ? 1u : 0u, written,
                              firmware.pm1b != 0 ? written : Values{}, false}));
    }
    install(Firmware{});
    acpi_init();
    int reads = 0;
    fake::on_read(PM1A, [&](uint16_t) {
        ++reads;
        return 0u;  // SCI_EN never comes
    });
    fake::relax_calls = 0;
    EXPECT_FALSE(acpi_enable());
    EXPECT_EQ(reads, 302) << "a budget of 301 ticks";
    EXPECT_GE(fake::relax_calls, 301) << "a tick between looks";
    fake::phys(Firmware{}.rsdt)[20] ^= 0xFF;  // the RSDT no longer sums to 0
    acpi_init();
    EXPECT_FALSE(acpi_is_available());
    EXPECT_EQ(window(), 0u) << "a failed discovery leaves nothing mapped";
}

}  // namespace
