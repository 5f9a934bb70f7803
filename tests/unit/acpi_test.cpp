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

bool window_mapped()
{
    try {
        fake::translate(0xF0000000);
        return true;
    } catch (const fake::PageFault&) {
        return false;
    }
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

// Every case starts from fresh memory; the window's page table is taken
// once and kept, so a second discovery neither takes nor gives back frames.
TEST_F(AcpiTest, DiscoveryFindsTheTablesWhereverTheyLieAndRefusesWhatItCannotSeeWhole)
{
    // FADT and DSDT above the RSDT; a DSDT read in two steps, one longer than any table, one shorter than a header;
    // a root pointer whose 20 bytes cross 1 MiB, a FADT without a PM1a port.
    // clang-format off
    const std::pair<Firmware, bool> cases[] = {
        {{}, true}, {{.fadt = 0x1FE3A40, .dsdt = 0x1FF0010}, true}, {{.s5 = false}, false},
        {{.dsdt = 0x1000040, .dsdt_length = 0x20000}, true}, {{.dsdt = 0x1000040, .dsdt_length = 0x100001}, false},
        {{.dsdt_length = 20}, false}, {{.rsdt_broken = true}, false},
        {{.rsdp = 0xFFFF0}, false}, {{.pm1a = 0}, false},  // 20 bytes across 1 MiB; no PM1a port to write
    };
    // clang-format on
    for (size_t i = 0; i < std::size(cases); ++i) {
        SetUp();
        install(cases[i].first);
        std::memcpy(fake::phys(0xE0010), "RSD PTR ", 9);  // an earlier candidate with a wrong sum
        acpi_init();
        const uint32_t used = pmm_used_size(true);
        EXPECT_NO_THROW(acpi_init()) << "case " << i;
        EXPECT_EQ((std::tuple{acpi_is_available(), window_mapped(), pmm_used_size(true)}),
                  (std::tuple{cases[i].second, cases[i].second, used}))
            << "case " << i;
    }
}

// Power-off enables ACPI mode only when it is off and can be, polls SCI_EN for at most 301 ticks, and
// writes SLP_EN to both blocks. Real DSDTs run to hundreds of KiB: summed and searched in window steps;
// the sleep type in the package after "_S5_" goes in bits 10-12, one it cannot decode leaves 0.
TEST_F(AcpiTest, PowerOffWritesTheSleepTypeOfTheS5PackageWithSlpEn)
{
    constexpr uint32_t BIG = 300 * 1024;
    constexpr uint32_t FIRST_STEP = 0x20000 - 0x40;  // the DSDT starts 0x40 into its page
    const std::vector<uint8_t> type_7 = {0x12, 0x08, 0x04, 0x0A, 0x07, 0x0A, 0x07, 0x00, 0x00};  // {7, 7, 0, 0}
    // clang-format off
    const struct {
        const char* what; uint16_t pm1b; uint8_t enable_value;
        uint32_t sci_at_start, s5_at;  // s5_at 0: a small DSDT with no package after the name
        std::vector<uint8_t> package; uint32_t pm1;
    } cases[] = {
        {"already in ACPI mode: no SMI command", 0, ENABLE_VALUE, 1, 0, {}, 0x2000},
        {"switched on, polled until SCI_EN", 0, ENABLE_VALUE, 0, 0, {}, 0x2000},
        {"both blocks written", PM1B, ENABLE_VALUE, 0, 0, {}, 0x2000},
        {"no way to enable: SLP_EN all the same", 0, 0, 0, 0, {}, 0x2000},
        {"sleep type 7 near the end", PM1B, ENABLE_VALUE, 1, BIG - 40, type_7, 0x3C00},
        // A two-byte package length, and One for SLP_TYPb.
        {"across the first step", 0, ENABLE_VALUE, 1, FIRST_STEP - 2, {0x12, 0x47, 0x00, 0x04, 0x0A, 0x05, 0x01, 0, 0}, 0x3400},
        {"a sleep type beyond 3 bits", 0, ENABLE_VALUE, 1, BIG - 40, {0x12, 0x08, 0x04, 0x0A, 0x09, 0x0A, 0x09, 0, 0}, 0x2000},
        {"one element", 0, ENABLE_VALUE, 1, BIG - 40, {0x12, 0x04, 0x01, 0x0A, 0x05}, 0x2000},
        {"a method, not a package", 0, ENABLE_VALUE, 1, BIG - 40, {0x14, 0x08}, 0x2000},
        {"a method named _S5_, then the package", 0, ENABLE_VALUE, 1, BIG - 60, {0x14, 0x08, '_', 'S', '5', '_', 0x12, 0x08, 0x04, 0x0A, 0x07, 0x0A, 0x07, 0, 0}, 0x3C00},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Firmware firmware{.pm1b = c.pm1b, .enable_value = c.enable_value, .s5_at = c.s5_at, .s5_package = c.package};
        if (c.s5_at != 0) {
            firmware.dsdt = 0x1000040, firmware.dsdt_length = BIG;
        }
        install(firmware);
        acpi_init();
        ASSERT_TRUE(acpi_is_available());
        EXPECT_EQ(fake::translate(0xF0000000), firmware.fadt & ~0xFFFu) << "the window ends on the FADT";
        fake::port_writes.clear();
        for (const uint16_t port : {PM1A, PM1B}) {
            fake::set_default_read(port, 1);
        }
        fake::queue_reads(PM1A, {c.sci_at_start, 0});
        acpi_power_off();
        using Values = std::vector<uint32_t>;
        EXPECT_EQ((std::tuple{fake::writes_to(SMI_PORT).size(), fake::writes_to(PM1A), fake::writes_to(PM1B),
                              fake::interrupts_on}),
                  (std::tuple{c.sci_at_start == 0 && c.enable_value != 0 ? 1u : 0u, Values{c.pm1},
                              c.pm1b != 0 ? Values{c.pm1} : Values{}, false}));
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
    EXPECT_FALSE(window_mapped()) << "a failed discovery leaves nothing mapped";
}

}  // namespace
