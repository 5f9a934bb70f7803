// The process table, the round-robin scheduler the timer tick drives, the
// admission and termination of processes and the system process. One
// processor and no locks: the only preemption is the tick, and only while
// switching is enabled.
#include "proc/process.h"

#include "cpu/fpu.h"
#include "cpu/gdt.h"
#include "cpu/isr.h"
#include "cpu/timer.h"
#include "drivers/keyboard.h"
#include "drivers/speaker.h"
#include "lib/cpu.h"
#include "lib/physmem.h"
#include "lib/status.h"
#include "lib/string.h"
#include "mm/heap.h"
#include "mm/stack.h"
#include "mm/vmm.h"
#include "proc/focus.h"

// The timer stub loads ESP from here before it calls task_switch.
extern "C" const uint32_t sched_stack_top = SCHED_STACK_TOP;

namespace {

ProcessRecord* process_table = nullptr;  // MAX_PROCESSES records in the kernel heap
uint32_t process_count = 0;
uint8_t scheduler_enabled = 0;     // ticks switch tasks only while this is exactly 1
uint8_t first_switch_pending = 1;  // the next switch drops the interrupted context

// Beside the table (its packed record has no room): each slot's floating-
// point registers, and whether it has been switched out yet. Until then its
// EBP is not a saved register and it starts with EBP = esp; after, it gets
// back the EBP it had, 0 included (code without a frame pointer uses EBP).
FpuState fpu_states[MAX_PROCESSES];
bool has_run[MAX_PROCESSES];

constexpr uint32_t FREE_SLOT_TYPE = PROCESS_APPLICATION;
constexpr uint32_t FREE_SLOT_TIME_SLICE = 3;
constexpr uint32_t SYSTEM_TIME_SLICE = 1;
constexpr uint32_t SYSTEM_IMAGE_PAGES = 2;
// The last two bytes of a region are left as they are when it is cleared.
constexpr uint32_t CLEAR_SPARED_BYTES = 2;

// The registers and selectors a slot holds while nothing runs in it.
void clear_context(ProcessRecord& slot)
{
    mem_set(slot.name, 0, sizeof slot.name);
    slot.eax = slot.ebx = slot.ecx = slot.edx = slot.esi = slot.edi = 0;
    slot.cs = 0;
    slot.ds = slot.es = slot.fs = slot.gs = slot.ss = 0;
    slot.esp = slot.ebp = slot.eip = slot.eflags = 0;
}

// Everything but the PID, name, registers and selectors, as a free slot has it.
void reset_slot(ProcessRecord& slot)
{
    slot.page_directory = 0;
    slot.state = PROCESS_NORMAL;
    slot.image_pages = 0;
    slot.reserved = 0;
    slot.type = FREE_SLOT_TYPE;
    slot.time_slice = FREE_SLOT_TIME_SLICE;
    slot.has_image = 0;
    slot.image_base = 0;
    slot.stack_base = 0;
    slot.stack_pages = 0;
}

// A record's selectors as every process has them: code 8, data 16.
void set_kernel_selectors(ProcessRecord& record)
{
    record.cs = KERNEL_CODE_SELECTOR;
    record.ds = record.es = record.fs = record.gs = record.ss = KERNEL_DATA_SELECTOR;
}

void init_free_slot(ProcessRecord& slot, uint32_t pid)
{
    mem_set(&slot, 0, sizeof slot);
    slot.pid = pid;
    set_kernel_selectors(slot);
    reset_slot(slot);
}

bool required_fields_present(const ProcessRecord& r)
{
    return r.page_directory != 0 && r.stack_base != 0 && r.stack_pages != 0 && r.cs != 0 && r.ds != 0 && r.es != 0 &&
           r.fs != 0 && r.gs != 0 && r.ss != 0 && r.eip != 0 && r.esp != 0 && r.eflags != 0;
}

int32_t first_free_slot()
{
    for (uint32_t pid = 0; pid < MAX_PROCESSES; ++pid) {
        if (process_table[pid].active == 0 && process_table[pid].state == PROCESS_NORMAL) {
            return static_cast<int32_t>(pid);
        }
    }
    return -1;
}

void save_context(ProcessRecord& slot, const TickFrame* frame)
{
    slot.eax = frame->eax;
    slot.ebx = frame->ebx;
    slot.ecx = frame->ecx;
    slot.edx = frame->edx;
    slot.esi = frame->esi;
    slot.edi = frame->edi;
    slot.ebp = frame->ebp;
    slot.esp = frame->esp;
    slot.eip = frame->eip;
    slot.eflags = frame->eflags;
}

// The EBP slot `pid` resumes with.
uint32_t resume_frame_pointer(uint32_t pid)
{
    const ProcessRecord& slot = process_table[pid];
    return has_run[pid] ? slot.ebp : slot.esp;
}

// Asked by every tick: switching is on and the running process had its slice.
bool switch_due(uint32_t ticks)
{
    return scheduler_enabled == 1 && ticks >= process_current_time_slice();
}

// The lowest active slot above the current one; slot 0 after the highest.
uint32_t next_slot()
{
    for (uint32_t pid = process_current_pid() + 1; pid < MAX_PROCESSES; ++pid) {
        if (process_table[pid].active == 1) {
            return pid;
        }
    }
    return SYSTEM_PID;
}

// Whether the reaper has work: a slot marked for termination.
bool any_slot_marked()
{
    for (uint32_t pid = 0; pid < MAX_PROCESSES; ++pid) {
        if (process_table[pid].state == PROCESS_KILL_REQUESTED) {
            return true;
        }
    }
    return false;
}

// Clears a region of the loaded address space, then unmaps and releases it.
bool clear_and_unmap(uint32_t base, uint32_t pages, uint32_t directory)
{
    process_region_clear(base, pages);
    return vmm_unmap_range(base, pages, directory);
}

}  // namespace

// ---- the table and the scheduler ----

bool mt_init()
{
    auto* table = static_cast<ProcessRecord*>(heap_alloc(MAX_PROCESSES * sizeof(ProcessRecord)));
    if (table == nullptr) {
        return false;
    }
    for (uint32_t pid = 0; pid < MAX_PROCESSES; ++pid) {
        init_free_slot(table[pid], pid);
    }
    process_table = table;
    process_count = 0;
    process_set_current(SYSTEM_PID);
    scheduler_enabled = 0;
    first_switch_pending = 1;
    const bool stack = vmm_alloc_map(SCHED_STACK_BASE, SCHED_STACK_PAGES, false, vmm_kernel_directory()) == VMM_OK;
    if (stack && system_process_create()) {
        timer_set_switch_due(switch_due);
        return true;
    }
    if (stack) {
        vmm_unmap_free(SCHED_STACK_BASE, SCHED_STACK_PAGES, vmm_kernel_directory());
    }
    process_table = nullptr;
    heap_free(table);
    return false;
}

bool process_name_fits(const char* name)
{
    for (uint32_t i = 0; i <= PROCESS_NAME_MAX; ++i) {
        if (name[i] == 0) {
            return true;
        }
    }
    return false;
}

void process_region_clear(uint32_t base, uint32_t pages)
{
    const uint32_t bytes = pages * PAGE_SIZE;
    if (bytes >= CLEAR_SPARED_BYTES) {
        mem_set(virt_ptr(base), 0, bytes - CLEAR_SPARED_BYTES);
    }
}

bool process_table_has_room()
{
    return process_count != MAX_PROCESSES;
}

uint8_t process_is_active(uint32_t pid)
{
    return process_table != nullptr && pid <= MAX_PID ? process_table[pid].active : 0;
}

ProcessRecord* process_get_record(ProcessRecord* out, uint32_t pid)
{
    if (process_table == nullptr) {
        mem_set(out, 0, sizeof(ProcessRecord));
        return out;
    }
    const uint32_t slot = pid <= MAX_PID ? pid : process_current_pid();
    mem_copy(out, &process_table[slot], sizeof(ProcessRecord));
    return out;
}

int32_t process_set_state(uint32_t pid, uint32_t state)
{
    if (pid > MAX_PID || process_table == nullptr) {
        return STATUS_INVALID_PID;
    }
    process_table[pid].state = state;
    return STATUS_OK;
}

void scheduler_set_enabled(uint8_t flag)
{
    scheduler_enabled = flag;
}

uint8_t scheduler_is_enabled()
{
    return scheduler_enabled;
}

uint32_t process_current_time_slice()
{
    return process_table != nullptr ? process_table[process_current_pid()].time_slice : 0;
}

const ProcessRecord* scheduler_next(const TickFrame* frame)
{
    uint32_t next = SYSTEM_PID;
    if (first_switch_pending != 0) {
        first_switch_pending = 0;  // the start-up thread: nothing to save
    } else {
        const uint32_t current = process_current_pid();
        save_context(process_table[current], frame);
        fpu_save(&fpu_states[current]);
        has_run[current] = true;
        next = next_slot();
    }
    process_set_current(next);
    vmm_switch_directory(process_table[next].page_directory);
    fpu_restore(&fpu_states[next]);
    return &process_table[next];
}

extern "C" void task_switch(const TickFrame* frame)
{
    const ProcessRecord* next = scheduler_next(frame);
    task_resume(next, resume_frame_pointer(next->pid));
}

void process_restart_current(void (*entry)())
{
    // The gap a fresh process leaves between its first ESP and the top.
    constexpr uint32_t STACK_TOP_GAP = PROCESS_STACK_BASE + PROCESS_STACK_PAGES * PAGE_SIZE - PROCESS_STACK_ESP;
    const uint32_t current = process_current_pid();
    ProcessRecord& slot = process_table[current];
    slot.eax = slot.ebx = slot.ecx = slot.edx = slot.esi = slot.edi = 0;
    slot.ebp = 0;
    has_run[current] = false;
    slot.esp = slot.stack_base + slot.stack_pages * PAGE_SIZE - STACK_TOP_GAP;
    slot.eip = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    // Nothing of the old flags: a trap or direction flag it set stays behind.
    slot.eflags = EFLAGS_RESERVED;
    vmm_switch_directory(slot.page_directory);
    task_resume(&slot, resume_frame_pointer(current));
}

ProcessRecord process_record_new(const char* name, uint32_t entry, uint32_t directory, uint32_t initial_edx,
                                 uint32_t time_slice, uint32_t type)
{
    ProcessRecord record{};
    for (uint32_t i = 0; i < PROCESS_NAME_MAX && name[i] != 0; ++i) {
        record.name[i] = name[i];
    }
    record.active = 1;
    record.edx = initial_edx;
    set_kernel_selectors(record);
    record.eip = entry;
    record.esp = PROCESS_STACK_ESP;
    record.eflags = cpu_read_eflags();
    record.page_directory = directory;
    record.type = type;
    record.time_slice = time_slice;
    record.stack_base = PROCESS_STACK_BASE;
    record.stack_pages = PROCESS_STACK_PAGES;
    return record;
}

bool system_process_create()
{
    constexpr char NAME[PROCESS_NAME_MAX + 1] = "KVALSYS";
    ProcessRecord record = process_record_new(NAME, reinterpret_cast<uintptr_t>(&system_process_main),
                                              vmm_kernel_directory(), 0, SYSTEM_TIME_SLICE, PROCESS_SYSTEM);
    // The start-up thread is dropped at the first switch; the system process
    // goes on from this point of the kernel stack, downward.
    record.esp = cpu_stack_pointer();
    record.stack_base = KERNEL_STACK_BASE;
    record.stack_pages = KERNEL_STACK_PAGES;
    record.image_pages = SYSTEM_IMAGE_PAGES;
    return process_add(record) == STATUS_OK;
}

// CTRL+ENTER is noted by the keyboard interrupt itself, so a stroke shorter
// than this process's turn still counts; the Enter stays in the slot for the
// shell. Between passes the process halts until the next interrupt: a note
// comes with the keyboard's, and a mark only from another process, which
// ran after a tick.
void system_process_main()
{
    for (;;) {
        process_reap_marked();
        // Taking the note and moving the focus are one step: between them
        // the application would still hold the console with no note left
        // to keep it from the Enter.
        cpu_wait_until([] {
            if (kbd_take_ctrl_enter() != 0) {
                console_focus_set(1);
            }
            return any_slot_marked();
        });
    }
}

// ---- creation and termination ----

int32_t process_add(ProcessRecord record)
{
    if (process_count == MAX_PROCESSES) {
        return STATUS_TABLE_FULL;
    }
    const int32_t free_slot = first_free_slot();
    if (free_slot < 0) {
        return STATUS_TABLE_FULL;
    }
    if (!process_name_fits(record.name) || !required_fields_present(record)) {
        return STATUS_INVALID_RECORD;
    }
    if (record.has_image == 1) {
        if (record.file_info.size == 0 || record.file_info.status != 0) {
            return STATUS_INVALID_EXECUTABLE_RECORD;
        }
        if (record.image_pages == 0 || record.image_base == 0) {
            return STATUS_INVALID_RECORD;
        }
    }
    ProcessRecord& slot = process_table[free_slot];
    // The whole record but `active`; a file and an image base only come
    // with an image.
    if (record.has_image != 1) {
        record.file_info = slot.file_info;
        record.image_base = slot.image_base;
    }
    record.active = 0;
    record.reserved = 0;
    record.state = PROCESS_NORMAL;
    record.pid = static_cast<uint32_t>(free_slot);
    mem_copy(&slot, &record, sizeof slot);
    fpu_state_reset(&fpu_states[free_slot]);
    has_run[free_slot] = false;
    // Last of all: the tick may pick the slot from this store on, so no
    // store above may be moved after it.
    __atomic_signal_fence(__ATOMIC_RELEASE);
    slot.active = 1;
    ++process_count;
    return STATUS_OK;
}

int32_t process_terminate(uint32_t pid)
{
    if (process_current_pid() != SYSTEM_PID) {
        return STATUS_NOT_ALLOWED;
    }
    if (pid < SHELL_PID || pid > MAX_PID || process_table[pid].active == 0) {
        return STATUS_INVALID_PID;
    }
    ProcessRecord& victim = process_table[pid];
    victim.active = 0;
    clear_context(victim);
    // What it held outside its memory goes back too: the console to the
    // shell, and the speaker should it have been ended in mid-beep.
    console_focus_release(pid);
    if (speaker_is_sounding()) {
        speaker_off();
    }

    // The victim's regions are reached through its own directory; no other
    // process may run while that one is loaded.
    int32_t result = STATUS_OK;
    scheduler_enabled = 0;
    vmm_switch_directory(victim.page_directory);
    if (victim.has_image == 1 && !clear_and_unmap(victim.image_base, victim.image_pages, victim.page_directory)) {
        result = STATUS_RELEASE_FAILED;
    }
    if (!clear_and_unmap(victim.stack_base, victim.stack_pages, victim.page_directory)) {
        result = STATUS_RELEASE_FAILED;
    }
    vmm_switch_directory(process_table[SYSTEM_PID].page_directory);
    scheduler_enabled = 1;
    if (!vmm_free_directory(victim.page_directory, DIRECTORY_FRAMES)) {
        result = STATUS_RELEASE_FAILED;
    }
    reset_slot(victim);
    --process_count;
    return result;
}

// A slot marked while it was free (restart and power-off mark 2-4 blindly)
// holds no process to end: its mark is cleared, or admission, which needs
// state 0, would never hand the slot out again.
void process_reap_marked()
{
    if (process_table == nullptr) {
        return;
    }
    for (uint32_t pid = 0; pid < MAX_PROCESSES; ++pid) {
        if (process_table[pid].state != PROCESS_KILL_REQUESTED) {
            continue;
        }
        if (process_table[pid].active == 0) {
            process_table[pid].state = PROCESS_NORMAL;
        } else {
            process_terminate(pid);
        }
    }
}
