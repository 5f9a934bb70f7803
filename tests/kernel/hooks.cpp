// Start-up checks of the test build of the image (never in the release
// image), for what no command can make happen. The test names one with QEMU's
// firmware configuration device (-fw_cfg name=opt/kval/test,string=CMD[=N])
// and reads its results from the debug console port 0xE9 (-debugcon):
//   raise=N   processor exception N (0, 6 or 13 by a real instruction, 8 by
//             INT 8) in the kernel, once the handlers are in
//   overflow  the kernel stack run past its bottom, once the drivers are up
//   sleep=N   "KVALTEST sleep N start", timer_sleep(N), "KVALTEST sleep N done"
#include <stdint.h>

#include "boot/test_hook.h"
#include "cpu/timer.h"
#include "lib/port.h"
#include "lib/string.h"
#include "mm/pmm.h"

namespace {

// QEMU's firmware configuration device: I/O ports 0x510 (selector) and 0x511 (data).
constexpr uint16_t FW_CFG_SELECTOR = 0x510;
constexpr uint16_t FW_CFG_DATA = 0x511;
constexpr uint16_t FW_CFG_SIGNATURE = 0x0000;
constexpr uint16_t FW_CFG_FILE_DIR = 0x0019;
constexpr uint16_t DEBUG_CONSOLE = 0xE9;

char command[64];
bool command_loaded = false;

uint32_t fw_cfg_read(uint32_t bytes)  // big-endian
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        v = (v << 8) | port_in8(FW_CFG_DATA);
    }
    return v;
}

void load_command()
{
    command_loaded = true;
    port_out16(FW_CFG_SELECTOR, FW_CFG_SIGNATURE);
    if (fw_cfg_read(4) != 0x51454D55) {  // "QEMU": not QEMU, no command
        return;
    }
    port_out16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
    for (uint32_t files = fw_cfg_read(4); files > 0; --files) {
        const uint32_t size = fw_cfg_read(4);
        const auto select = static_cast<uint16_t>(fw_cfg_read(2));
        fw_cfg_read(2);  // reserved
        char name[56];
        for (char& c : name) {
            c = static_cast<char>(fw_cfg_read(1));
        }
        name[55] = 0;
        if (str_compare(name, "opt/kval/test") == 0) {
            port_out16(FW_CFG_SELECTOR, select);
            for (uint32_t i = 0; i < size && i + 1 < sizeof command; ++i) {
                command[i] = static_cast<char>(fw_cfg_read(1));
            }
            return;
        }
    }
}

void out(const char* a, const char* b, const char* c)
{
    const char* const parts[] = {a, b, c};
    for (const char* s : parts) {
        while (*s != 0) {
            port_out8(DEBUG_CONSOLE, static_cast<uint8_t>(*s++));
        }
    }
}

// The number after "name=" when the command is that, or -1.
int32_t argument(const char* name)
{
    const uint32_t n = str_len(name);
    if (!mem_equal(command, name, n) || command[n] != '=') {
        return -1;
    }
    return str_to_int(command + n + 1);
}

void raise_exception(int32_t vector)
{
    if (vector == 0) {
        asm volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\txor %%edx, %%edx\n\tdiv %%ecx" : : : "eax", "ecx", "edx");
    } else if (vector == 6) {
        asm volatile("ud2");
    } else if (vector == 13) {  // slot 5 of the GDT is empty
        asm volatile("mov $0x28, %%ax\n\tmov %%ax, %%ds" : : : "eax");
    } else if (vector == 8) {  // into the double-fault task
        asm volatile("int $8");
    }
}

// Runs down the kernel stack until it leaves it: each call keeps a page of
// its own alive below the last. The 8 KiB stack ends long before the depth.
uint32_t overflow_kernel_stack(uint32_t depth)
{
    if (depth == 1024) {
        return 0;
    }
    volatile uint8_t page[PAGE_SIZE];
    page[0] = static_cast<uint8_t>(depth);
    return overflow_kernel_stack(depth + 1) + page[0];
}

}  // namespace

void startup_test_hook(StartupStage stage)
{
    if (!command_loaded) {
        load_command();
    }
    if (stage == STARTUP_HARDWARE && argument("raise") >= 0) {
        raise_exception(argument("raise"));
    } else if (stage == STARTUP_DRIVERS && str_compare(command, "overflow") == 0) {
        overflow_kernel_stack(0);
    } else if (stage == STARTUP_WELCOME && argument("sleep") >= 0) {
        out("KVALTEST sleep ", command + sizeof "sleep", " start\n");
        timer_sleep(static_cast<uint32_t>(argument("sleep")));
        out("KVALTEST sleep ", command + sizeof "sleep", " done\n");
    }
}
