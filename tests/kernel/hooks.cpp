// Start-up checks of the test image only, for what no command can make
// happen, chosen by the byte a read of QEMU's debug console port 0xE9 returns
// (-device isa-debugcon,readback=N; without the port: 0xFF, Bochs 0xE9, none):
//   0x00-0x1F  processor exception N in the kernel, once the handlers are in
//   0x20       the kernel stack run past its bottom, once the drivers are up
//   0x40-0xBF  "KVALTEST sleep N start" to port 0xE9, timer_sleep(N - 0x40), "... done"
#include <stdint.h>

#include "boot/test_hook.h"
#include "cpu/timer.h"
#include "lib/port.h"
#include "mm/pmm.h"

namespace {

constexpr uint16_t DEBUG_CONSOLE = 0xE9;
constexpr uint8_t RAISE_LAST = 0x1F;
constexpr uint8_t OVERFLOW = 0x20;
constexpr uint8_t SLEEP_FIRST = 0x40;
constexpr uint8_t SLEEP_LAST = 0xBF;

void out(const char* s)
{
    while (*s != 0) {
        port_out8(DEBUG_CONSOLE, static_cast<uint8_t>(*s++));
    }
}

void out_sleep(uint32_t ticks, const char* what)
{
    const char digits[] = {static_cast<char>('0' + ticks / 100), static_cast<char>('0' + ticks / 10 % 10),
                           static_cast<char>('0' + ticks % 10), 0};
    out("KVALTEST sleep ");
    out(digits + (ticks < 100 ? (ticks < 10 ? 2 : 1) : 0));
    out(what);
}

void raise_exception(uint8_t vector)
{
    if (vector == 0) {
        asm volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\txor %%edx, %%edx\n\tdiv %%ecx" : : : "eax", "ecx", "edx");
    } else if (vector == 6) {
        asm volatile("ud2");
    } else if (vector == 13) {  // slot 5 of the GDT is empty
        asm volatile("mov $0x28, %%ax\n\tmov %%ax, %%ds" : : : "eax");
    } else if (vector == 8) {
        asm volatile("int $8");  // into the double-fault task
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
    const uint8_t check = port_in8(DEBUG_CONSOLE);
    if (stage == STARTUP_HARDWARE && check <= RAISE_LAST) {
        raise_exception(check);
    } else if (stage == STARTUP_DRIVERS && check == OVERFLOW) {
        overflow_kernel_stack(0);
    } else if (stage == STARTUP_WELCOME && check >= SLEEP_FIRST && check <= SLEEP_LAST) {
        out_sleep(check - SLEEP_FIRST, " start\n");
        timer_sleep(check - SLEEP_FIRST);
        out_sleep(check - SLEEP_FIRST, " done\n");
    }
}
