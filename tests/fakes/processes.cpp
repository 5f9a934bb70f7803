/*
 * Brings the process manager up on fake hardware and drives it: boot sets kernel memory and
 * mt_init going, record builds a record that process_add takes, and run switches slots until a
 * chosen one is current. A test calls boot first, then process_add with records, then run.
 */
#include "fakes/processes.h"

#include <cstring>
#include <stdexcept>

#include "fakes/fake_floppy.h"
#include "mm/vmm.h"
#include "proc/fault.h"
#include "proc/focus.h"

namespace fake::processes {

void boot(bool memory)
{
    memory ? floppy::init_kernel_memory() : void();
    stack_pointer = 0xC0101000;  // somewhere on the kernel stack, where KVALSYS goes on
    mt_init() ? void() : throw std::runtime_error("mt_init failed");
    console_focus_reset();
    process_faults_register();
}

ProcessRecord record(const char* name, uint32_t type, uint32_t time_slice)
{
    ProcessRecord r{};
    std::strncpy(r.name, name, sizeof r.name);
    r.active = 1, r.cs = 8, r.eip = 0x1234, r.esp = PROCESS_STACK_ESP, r.eflags = 0x202, r.image_pages = 2;
    r.ds = r.es = r.fs = r.gs = r.ss = 16;
    r.page_directory = vmm_kernel_directory();
    r.type = type, r.time_slice = time_slice, r.stack_base = PROCESS_STACK_BASE, r.stack_pages = PROCESS_STACK_PAGES;
    return r;
}

// clang-format off
void run(uint32_t pid)
{
    const TickFrame blank{};
    // At most MAX_PROCESSES + 1 switches, so a slot the scheduler never picks ends in the throw
    // below instead of an endless loop.
    for (uint32_t i = 0; i <= MAX_PROCESSES && process_current_pid() != pid; ++i) { scheduler_next(&blank); }
    process_current_pid() == pid ? void() : throw std::runtime_error("the scheduler never reached that slot");
}
// clang-format on

}  // namespace fake::processes
