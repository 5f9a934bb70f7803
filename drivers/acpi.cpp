// ACPI: at start-up, find the firmware's tables through the root system
// description pointer and keep a read-only window onto them; power the
// machine off later by writing the "_S5_" sleep type with SLP_EN to the PM1
// control ports.
//
// The window is 128 KiB of virtual space at 0xF0000000. Firmware puts its
// tables wherever it likes - QEMU puts the FADT and DSDT below the RSDT,
// and above 2 GiB when the machine has more than 2 GiB - so the window is
// moved to whichever table is read next. The tables read whole (RSDT,
// FADT) must fit it; the DSDT, which on real PCs runs to hundreds of KiB,
// is summed and searched in steps of the window. No read ever leaves the
// window. Start-up ends with the window on the FADT, which is all power-off
// reads, and every process directory made afterwards carries it.
#include "drivers/acpi.h"

#include "cpu/timer.h"
#include "drivers/aml.h"
#include "lib/cpu.h"
#include "lib/physmem.h"
#include "lib/port.h"
#include "lib/string.h"
#include "mm/vmm.h"

namespace {

constexpr uint32_t WINDOW_BASE = 0xF0000000;
constexpr uint32_t WINDOW_PAGES = 32;
constexpr uint32_t WINDOW_BYTES = WINDOW_PAGES * PAGE_SIZE;

// The pointer lies on a 16-byte boundary in the BIOS area; candidates are
// tried every 8 bytes from 0xE0000 while the offset is below 0x1FFFF.
constexpr uint32_t RSDP_SCAN_START = 0xE0000;
constexpr uint32_t RSDP_SCAN_LIMIT = 0x1FFFF;
constexpr uint32_t RSDP_STEP = 8;
constexpr uint32_t RSDP_CHECKSUM_BYTES = 20;
constexpr uint32_t RSDP_RSDT_ADDRESS = 16;

// Every table: signature, then its total length; 36 bytes of header.
constexpr uint32_t TABLE_LENGTH = 4;
constexpr uint32_t TABLE_HEADER_BYTES = 36;
constexpr uint32_t RSDT_ENTRY_BYTES = 4;
// The largest table read in steps: twice the DSDTs of large PCs (up to
// about 500 KiB). A longer length is taken for a damaged header.
constexpr uint32_t TABLE_MAX_BYTES = 0x100000;
constexpr uint64_t ADDRESS_SPACE_END = 0x100000000;  // tables have 32-bit physical addresses
// Steps overlap by a name's length less one: a name across two steps lies
// whole in the second.
constexpr uint32_t NAME_BYTES = 4;
constexpr uint32_t STEP_OVERLAP = NAME_BYTES - 1;

constexpr uint32_t SLP_TYP_SHIFT = 10;  // PM1 control bits 10-12

// Fixed ACPI description table fields.
constexpr uint32_t FADT_DSDT = 40;
constexpr uint32_t FADT_SMI_COMMAND = 48;
constexpr uint32_t FADT_ACPI_ENABLE = 52;
constexpr uint32_t FADT_PM1A_CONTROL = 64;
constexpr uint32_t FADT_PM1B_CONTROL = 68;
constexpr uint32_t FADT_MIN_BYTES = FADT_PM1B_CONTROL + 4;  // shorter tables lack the ports

constexpr uint16_t PM1_SCI_EN = 0x0001;  // ACPI mode is on
constexpr uint16_t PM1_SLP_EN = 0x2000;  // enter the sleep state of SLP_TYP
constexpr uint32_t ENABLE_BUDGET_TICKS = 301;

uint8_t acpi_available = 0;
uint32_t rsdp = 0;       // physical, in the one-to-one low memory
uint32_t rsdt_phys = 0;  // the tables' physical addresses
uint32_t fadt_phys = 0;
uint32_t dsdt_phys = 0;
uint32_t fadt = 0;  // the FADT inside the window, once ACPI is available
uint8_t slp_typ_a = 0;
uint8_t slp_typ_b = 0;

bool window_mapped = false;
uint32_t window_phys = 0;  // the page the window starts on

void window_remove()
{
    vmm_unmap_firmware(WINDOW_BASE, WINDOW_PAGES);
    window_mapped = false;
}

// The window address of `length` bytes at `phys`, moving the window there
// when they are not all in view; 0 when they never fit in one window.
uint32_t window_view(uint32_t phys, uint32_t length)
{
    const uint64_t end = uint64_t{phys} + length;
    if (window_mapped && phys >= window_phys && end <= uint64_t{window_phys} + WINDOW_BYTES) {
        return WINDOW_BASE + (phys - window_phys);
    }
    const uint32_t page = phys & ~PAGE_OFFSET_MASK;
    if (phys == 0 || end > uint64_t{page} + WINDOW_BYTES) {
        return 0;
    }
    if (window_mapped) {
        window_remove();
    }
    if (!vmm_map_firmware(page, WINDOW_BASE, WINDOW_PAGES)) {
        return 0;
    }
    window_mapped = true;
    window_phys = page;
    return WINDOW_BASE + (phys - page);
}

uint32_t read32(uint32_t virt)
{
    uint32_t value;
    mem_copy(&value, virt_ptr(virt), sizeof value);
    return value;
}

uint8_t read8(uint32_t virt)
{
    return *static_cast<const uint8_t*>(virt_ptr(virt));
}

// The length of the table at `phys`, read through the window; 0 for one
// shorter than its header, longer than any table, or running past 4 GiB.
uint32_t table_length(uint32_t phys)
{
    const uint32_t header = window_view(phys, TABLE_HEADER_BYTES);
    if (header == 0) {
        return 0;
    }
    const uint32_t length = read32(header + TABLE_LENGTH);
    if (length < TABLE_HEADER_BYTES || length > TABLE_MAX_BYTES || uint64_t{phys} + length > ADDRESS_SPACE_END) {
        return 0;
    }
    return length;
}

// A whole table in view, and its length in *length; 0 for one that
// table_length refuses or that outgrows the window.
uint32_t table_view(uint32_t phys, uint32_t* length)
{
    *length = table_length(phys);
    return *length != 0 ? window_view(phys, *length) : 0;
}

// The bytes of a `length`-byte table at `phys` from `offset` that the window
// can show at once, with the window moved there: their window address, and
// their count in *count. 0 when the window cannot be mapped there.
uint32_t table_step(uint32_t phys, uint32_t offset, uint32_t length, uint32_t* count)
{
    const uint32_t at = phys + offset;
    const uint32_t room = WINDOW_BYTES - (at & PAGE_OFFSET_MASK);
    *count = length - offset < room ? length - offset : room;
    return window_view(at, *count);
}

// The offset of the step after one of `count` bytes at `offset`.
uint32_t next_step(uint32_t offset, uint32_t count)
{
    return offset + count - STEP_OVERLAP;
}

bool table_checksum_ok(uint32_t phys)
{
    const uint32_t length = table_length(phys);
    if (length == 0) {
        return false;
    }
    uint8_t sum = 0;
    for (uint32_t offset = 0; offset < length;) {
        uint32_t count = 0;
        const uint32_t step = table_step(phys, offset, length, &count);
        if (step == 0) {
            return false;
        }
        sum = static_cast<uint8_t>(sum + mem_sum8(virt_ptr(step), count));
        offset += count;
    }
    return sum == 0;
}

uint16_t fadt_port(uint32_t field)
{
    return static_cast<uint16_t>(read32(fadt + field));
}

// Polls bit SCI_EN of a PM1 control port, one tick between reads, while
// the shared budget lasts.
void wait_for_sci(uint16_t port, uint32_t* ticks)
{
    while ((port_in16(port) & PM1_SCI_EN) == 0 && *ticks < ENABLE_BUDGET_TICKS) {
        timer_sleep(1);
        ++*ticks;
    }
}

bool acpi_find_rsdp()
{
    // The BIOS area up to 1 MiB, and the last candidate whose 20 bytes still
    // lie in it: nothing past it is read.
    constexpr uint32_t AREA_BYTES = RSDP_SCAN_LIMIT + 1;
    constexpr uint32_t LAST_OFFSET = AREA_BYTES - RSDP_CHECKSUM_BYTES;
    const auto* area = phys_as<const uint8_t>(RSDP_SCAN_START);
    for (uint32_t offset = 0; offset <= LAST_OFFSET;) {
        const int32_t found = mem_find(area + offset, AREA_BYTES - offset, "RSD PTR ", 8);
        if (found < 0) {
            return false;
        }
        const uint32_t candidate = offset + static_cast<uint32_t>(found);
        if (candidate > LAST_OFFSET) {
            return false;
        }
        if (candidate % RSDP_STEP == 0 && mem_sum8(area + candidate, RSDP_CHECKSUM_BYTES) == 0) {
            rsdp = RSDP_SCAN_START + candidate;
            return true;
        }
        offset = candidate + 1;
    }
    return false;
}

bool acpi_map_rsdt()
{
    mem_copy(&rsdt_phys, phys_ptr(rsdp + RSDP_RSDT_ADDRESS), sizeof rsdt_phys);
    return table_checksum_ok(rsdt_phys);
}

bool acpi_find_fadt()
{
    uint32_t length = 0;
    uint32_t rsdt = table_view(rsdt_phys, &length);
    const uint32_t entries = rsdt != 0 ? (length - TABLE_HEADER_BYTES) / RSDT_ENTRY_BYTES : 0;
    for (uint32_t i = 0; i < entries; ++i) {
        rsdt = table_view(rsdt_phys, &length);  // reading a table may have moved the window
        const uint32_t entry = read32(rsdt + TABLE_HEADER_BYTES + i * RSDT_ENTRY_BYTES);
        uint32_t table_length = 0;
        const uint32_t table = table_view(entry, &table_length);
        if (table != 0 && table_length >= FADT_MIN_BYTES && mem_equal(virt_ptr(table), "FACP", 4) &&
            read32(table + FADT_PM1A_CONTROL) != 0) {  // without PM1a there is nothing to power off with
            fadt_phys = entry;
            return true;
        }
    }
    return false;
}

bool acpi_check_dsdt()
{
    uint32_t length = 0;
    const uint32_t fadt_view = table_view(fadt_phys, &length);
    if (fadt_view == 0) {
        return false;  // the window could not be put back on it
    }
    dsdt_phys = read32(fadt_view + FADT_DSDT);
    return table_checksum_ok(dsdt_phys);
}

// The sleep types of the package after the "_S5_" that ends at `offset` of
// the DSDT. False, and both 0, when it is no package of two sleep types.
bool s5_decode(uint32_t offset, uint32_t length)
{
    uint8_t bytes[AML_S5_PACKAGE_MAX_BYTES];
    const uint32_t count = length - offset < sizeof bytes ? length - offset : sizeof bytes;
    const uint32_t view = window_view(dsdt_phys + offset, count);
    if (view == 0) {
        return false;
    }
    mem_copy(bytes, virt_ptr(view), count);
    return aml_s5_sleep_types(bytes, count, &slp_typ_a, &slp_typ_b);
}

// Searches the DSDT for "_S5_" in steps of the window and decodes the
// package after the first one that has it; found without a package that
// decodes, the sleep types stay 0.
bool acpi_find_s5()
{
    slp_typ_a = 0;
    slp_typ_b = 0;
    const uint32_t length = table_length(dsdt_phys);
    bool found = false;
    for (uint32_t offset = 0; length != 0;) {
        uint32_t count = 0;
        const uint32_t step = table_step(dsdt_phys, offset, length, &count);
        if (step == 0) {
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(virt_ptr(step));
        for (uint32_t i = 0; i + NAME_BYTES <= count; ++i) {
            const int32_t at = mem_find(bytes + i, count - i, "_S5_", NAME_BYTES);
            if (at < 0) {
                break;
            }
            i += static_cast<uint32_t>(at);
            found = true;
            if (s5_decode(offset + i + NAME_BYTES, length)) {
                return true;
            }
            // The decode may have moved the window: back to this step.
            const uint32_t again = table_step(dsdt_phys, offset, length, &count);
            if (again == 0) {
                return false;
            }
            bytes = static_cast<const uint8_t*>(virt_ptr(again));
        }
        if (offset + count >= length) {
            break;
        }
        offset = next_step(offset, count);
    }
    return found;
}

void clear_state()
{
    acpi_available = 0;
    rsdp = rsdt_phys = fadt_phys = dsdt_phys = fadt = 0;
    slp_typ_a = slp_typ_b = 0;
}

}  // namespace

void acpi_init()
{
    clear_state();
    window_remove();
    if (!acpi_find_rsdp()) {
        return;
    }
    if (!acpi_map_rsdt() || !acpi_find_fadt() || !acpi_check_dsdt() || !acpi_find_s5()) {
        window_remove();
        clear_state();
        return;
    }
    uint32_t length = 0;
    fadt = table_view(fadt_phys, &length);  // the window stays, on the FADT
    acpi_available = fadt != 0 ? 1 : 0;
}

bool acpi_is_available()
{
    return acpi_available == 1;
}

bool acpi_enable()
{
    if (acpi_available == 0) {
        return false;
    }
    const uint16_t pm1a = fadt_port(FADT_PM1A_CONTROL);
    if ((port_in16(pm1a) & PM1_SCI_EN) != 0) {
        return true;
    }
    const uint16_t smi_command = fadt_port(FADT_SMI_COMMAND);
    const uint8_t enable_value = read8(fadt + FADT_ACPI_ENABLE);
    if (smi_command == 0 || enable_value == 0) {
        return false;
    }
    port_out8(smi_command, enable_value);
    uint32_t ticks = 0;
    wait_for_sci(pm1a, &ticks);
    const uint16_t pm1b = fadt_port(FADT_PM1B_CONTROL);
    if (pm1b != 0) {
        if (ticks >= ENABLE_BUDGET_TICKS) {
            return false;
        }
        wait_for_sci(pm1b, &ticks);
    }
    return ticks < ENABLE_BUDGET_TICKS;
}

void acpi_power_off()
{
    if (acpi_available == 0) {
        return;
    }
    interrupts_enable();  // the enable poll sleeps on the tick
    acpi_enable();
    interrupts_disable();
    port_out16(fadt_port(FADT_PM1A_CONTROL), static_cast<uint16_t>(slp_typ_a << SLP_TYP_SHIFT | PM1_SLP_EN));
    const uint16_t pm1b = fadt_port(FADT_PM1B_CONTROL);
    if (pm1b != 0) {
        port_out16(pm1b, static_cast<uint16_t>(slp_typ_b << SLP_TYP_SHIFT | PM1_SLP_EN));
    }
}
