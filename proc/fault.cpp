// A fault in an application ends that application only: the fatal error
// path (cpu/fatal.cpp) draws the application report, then hands over here;
// a fault in any other process, or while switching is off, ends on the
// kernel report, naming the process when there is one.
#include "proc/fault.h"

#include "cpu/fatal.h"
#include "lib/cpu.h"
#include "lib/string.h"
#include "proc/exe.h"
#include "proc/process.h"

namespace {

constexpr uint32_t SYSCALL_EXIT = 1;

ProcessRecord current_record()
{
    ProcessRecord record;
    process_get_record(&record, process_current_pid());
    return record;
}

// Switching off first, so the current process cannot change while its
// record is read.
bool claim(char* name, bool* application)
{
    if (scheduler_is_enabled() == 0) {
        return false;
    }
    scheduler_set_enabled(0);
    const ProcessRecord record = current_record();
    mem_copy(name, record.name, sizeof record.name);
    // The record is a copy; its name need not be terminated in the table.
    name[sizeof record.name - 1] = '\0';
    *application = record.type == PROCESS_APPLICATION;
    return true;
}

void end_application()
{
    // A fault while the program was still being read: the shell waiting for
    // the start hears of it.
    exe_abandon_start(process_current_pid());
    // Switching back on before interrupts: the exit call marks this process
    // for the system process to reap, and the next switch leaves it for good.
    scheduler_set_enabled(1);
    interrupts_enable();
    cpu_syscall(SYSCALL_EXIT);
}

uint32_t stack_base()
{
    return current_record().stack_base;
}

void restart_application(void (*entry)())
{
    if (scheduler_is_enabled() != 0 && current_record().type == PROCESS_APPLICATION) {
        process_restart_current(entry);
    }
}

constexpr FatalProcessHooks hooks = {claim, end_application, stack_base, restart_application};

}  // namespace

void process_faults_register()
{
    fatal_set_process_hooks(&hooks);
}
