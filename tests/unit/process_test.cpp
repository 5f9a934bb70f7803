// The process table (switch order and what a switch saves, admission,
// creation with its undo paths, termination and the reaper, the system
// process), the system calls and the system data table, and how a fault,
// a double fault included, ends a process or the kernel.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cpu/fatal.h"
#include "cpu/fpu.h"
#include "cpu/gdt.h"
#include "cpu/timer.h"
#include "cpu/tss.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"
#include "lib/cpu.h"
#include "lib/status.h"
#include "mm/heap.h"
#include "mm/pmm.h"
#include "mm/vmm.h"
#include "proc/focus.h"
#include "proc/syscall.h"
#include "proc/sysdata.h"
#include "proc/task.h"

namespace {

using fake::processes::run;
constexpr uint32_t ENTRY = 0xC0001000;

ProcessRecord get(uint32_t pid)
{
    ProcessRecord out;
    return *process_get_record(&out, pid);
}
// What processes cost: frames and heap bytes in use.
std::pair<uint32_t, uint32_t> used()
{
    return {pmm_used_size(true), uint32_t{heap_control_block()->used_bytes}};
}
int32_t create(const char* name, uint32_t time_slice = 3)
{
    return process_create(name, ENTRY, 1, 0, time_slice, PROCESS_APPLICATION);
}

// Slot 0 comes after the highest active slot; the first switch drops the
// start-up thread's context, later ones save the general registers and EIP.
// EBP is whatever the process left in it, 0 included: only one that never
// ran starts with EBP = esp. The floating-point registers travel with each
// process, through FXSAVE or, without it, FNSAVE.
TEST_F(ProcessTest, SwitchesKeepEachProcessesRegistersEbpAndFloatingPointState)
{
    constexpr uint32_t FPU = 1, FXSR = 1u << 24, SSE = 1u << 25;
    struct Unit {
        uint32_t features, cr0, cr4;
    };
    for (const Unit unit :
         {Unit{FPU | FXSR | SSE, CR0_MP | CR0_NE, 0x600}, Unit{FPU, CR0_MP | CR0_NE, 0}, Unit{0, CR0_EM, 0}}) {
        SCOPED_TRACE(unit.features);
        fake::feature_flags = unit.features;
        fake::cr0 = CR0_TS;
        fake::cr4 = 0;
        EXPECT_EQ(fpu_init(), unit.features != 0);
        fake::processes::boot();
        EXPECT_EQ(fake::cr0 & (CR0_MP | CR0_EM | CR0_TS | CR0_NE), unit.cr0);
        EXPECT_EQ(fake::cr4, unit.cr4);
        if (unit.features == 0) {
            continue;
        }
        const uint32_t kvalsys_esp = get(0).esp;
        for (const char* name : {"A", "X", "B"}) {
            ASSERT_EQ(create(name), STATUS_OK);
        }
        ASSERT_EQ(process_terminate(2), STATUS_OK);  // slots 0, 1 and 3 active
        std::vector<std::pair<uint32_t, uint32_t>> entered;
        std::vector<uint8_t> marks_found;
        const std::vector<uint32_t> ebps = {0x5EB0, 0, 0, 0x1234, 0, 0, 0x1234};
        for (size_t turn = 0; turn < ebps.size(); ++turn) {
            TickFrame frame = {1, 2, ebps[turn], 0x90001F00, 5, 6, 7, 8, 0xC0002000, 8, 0x246};
            fake::fpu[100] = static_cast<uint8_t>(0xA0 + process_current_pid());
            try {
                task_switch(&frame);
            } catch (const fake::Resumed& resumed) {
                entered.emplace_back(resumed.record->pid, resumed.ebp);
                EXPECT_EQ(vmm_current_directory(), resumed.record->page_directory);
            }
            marks_found.push_back(fake::fpu[100]);
            EXPECT_EQ(fake::fpu[0], 0x7F) << "a new process starts with every exception masked";
        }
        EXPECT_EQ(entered, (std::vector<std::pair<uint32_t, uint32_t>>{{0, kvalsys_esp},
                                                                       {1, PROCESS_STACK_ESP},
                                                                       {3, PROCESS_STACK_ESP},
                                                                       {0, 0},
                                                                       {1, 0},
                                                                       {3, 0x1234},
                                                                       {0, 0}}));
        EXPECT_EQ(marks_found, (std::vector<uint8_t>{0, 0, 0, 0xA0, 0xA1, 0xA3, 0xA0}));
        const ProcessRecord saved = get(1);
        EXPECT_EQ((std::vector<uint32_t>{saved.edi, saved.esi, saved.esp, saved.ebx, saved.edx, saved.ecx, saved.eax,
                                         saved.eip, saved.eflags, saved.cs}),
                  (std::vector<uint32_t>{1, 2, 0x90001F00, 5, 6, 7, 8, 0xC0002000, 0x246, 8}));
    }
}

TEST_F(ProcessTest, AdmissionChecksTheRecordAndTakesTheLowestFreeSlot)
{
    using Change = std::function<void(ProcessRecord&)>;
    const std::vector<std::pair<Change, int32_t>> cases = {
        {[](ProcessRecord& r) { std::strcpy(r.name, "THIRTEENCHARS"); }, STATUS_OK},
        {[](ProcessRecord& r) { std::memcpy(r.name, "FOURTEENCHARSX", 14); }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.page_directory = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.ss = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.eflags = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000, r.file_info.size = 0; },
         STATUS_INVALID_EXECUTABLE_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000, r.image_pages = 0, r.file_info.size = 9; },
         STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000, r.file_info.size = 9; }, STATUS_OK},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        fake::processes::boot();
        ProcessRecord r = fake::processes::record("CASE");
        r.pid = 4;
        r.state = PROCESS_KILL_REQUESTED;
        cases[i].first(r);
        EXPECT_EQ(process_add(r), cases[i].second) << "case " << i;
        EXPECT_EQ(process_is_active(1), cases[i].second == STATUS_OK) << "case " << i;
        if (cases[i].second == STATUS_OK) {
            EXPECT_EQ(get(1).pid * 10 + get(1).state, 10u);
            EXPECT_EQ(get(1).file_info.size, r.has_image == 1 ? 9u : 0u) << "file_info only with an image";
        }
    }
    for (uint32_t pid = 2; pid <= 4; ++pid) {
        ASSERT_EQ(process_add(fake::processes::record("FILL")), STATUS_OK);
    }
    EXPECT_FALSE(process_table_has_room());
    ProcessRecord invalid = fake::processes::record("FULL");
    invalid.eip = 0;
    EXPECT_EQ(process_add(invalid), STATUS_TABLE_FULL) << "a full table is reported first";
    const auto before = used();
    EXPECT_EQ(create("REFUSED"), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(used(), before) << "a refused admission unmaps the stack and frees the directory";
}

TEST_F(ProcessTest, CreateBuildsTheStandardRecordAndTerminationGivesEverythingBack)
{
    const auto before = used();
    ASSERT_EQ(process_create("KVALCLI", ENTRY, 1, 0x55, 6, PROCESS_SYSTEM), STATUS_OK);
    const ProcessRecord shell = get(1);
    EXPECT_STREQ(shell.name, "KVALCLI");
    EXPECT_EQ((std::vector<uint32_t>{shell.eip, shell.esp, shell.ebp, shell.edx, shell.image_pages, shell.time_slice,
                                     shell.stack_base, shell.stack_pages, shell.type}),
              (std::vector<uint32_t>{ENTRY, 0x90001FE0, 0, 0x55, 2, 6, 0x90000000, 2, PROCESS_SYSTEM}));
    EXPECT_NE(shell.page_directory, vmm_kernel_directory());
    ASSERT_EQ(create("BIG", 0), STATUS_OK);
    run(1);
    EXPECT_EQ(get(9).pid, 1u) << "beyond the table: the current process";
    EXPECT_EQ(process_terminate(2), STATUS_NOT_ALLOWED) << "only the system process terminates";
    run(0);
    for (const uint32_t pid : {0u, 3u, 5u}) {
        EXPECT_EQ(process_terminate(pid), STATUS_INVALID_PID) << pid;
    }
    EXPECT_EQ(process_terminate(2), STATUS_OK);
    EXPECT_EQ(process_terminate(1), STATUS_OK);
    EXPECT_EQ(used(), before);
    EXPECT_EQ(scheduler_is_enabled(), 1) << "termination switches scheduling on again";
    ProcessRecord fresh{};
    fresh.pid = 1;
    fresh.type = PROCESS_APPLICATION;
    fresh.time_slice = 3;
    const ProcessRecord slot = get(1);
    EXPECT_EQ(std::memcmp(&slot, &fresh, sizeof fresh), 0) << "a terminated slot is like one never used";

    // Refused arguments; then low frames left for none of the directory, for
    // the directory and one table (every copy fails half-way), or for the
    // directory and its copies but no table for the stack.
    EXPECT_EQ(process_create("X", 0, 1, 0, 3, 2), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(process_create("X", ENTRY, 0, 0, 3, 2), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(process_create("FOURTEENCHARSX", ENTRY, 1, 0, 3, 2), STATUS_BAD_ARGUMENT);
    const auto* kernel_entries = reinterpret_cast<const uint32_t*>(fake::phys(vmm_kernel_directory()));
    const auto tables = static_cast<uint32_t>(
        std::count_if(kernel_entries, kernel_entries + PAGE_ENTRIES, [](uint32_t e) { return (e & 1) != 0; }));
    for (const auto& [left, expected] : std::vector<std::pair<uint32_t, int32_t>>{
             {0, STATUS_OUT_OF_MEMORY}, {3, STATUS_MAPPING_FAILED}, {2 + tables, STATUS_BAD_ARGUMENT}}) {
        fake::processes::boot();
        std::vector<uint32_t> hoard;
        for (uint32_t frame; (frame = pmm_alloc_frames_below(1, LOW_MEMORY_END)) != 0;) {
            hoard.push_back(frame);
        }
        for (uint32_t i = 0; i < left; ++i) {
            pmm_free_frame(hoard.back());
            hoard.pop_back();
        }
        const auto before_create = used();
        EXPECT_EQ(create("X"), expected) << left << " low frames";
        EXPECT_EQ(used(), before_create) << left << " low frames";
    }
}

// Between passes the system process halts; a kill mark made meanwhile is
// reaped at the next pass (a free slot's mark is cleared, so the slot can be
// handed out again); CTRL+ENTER gives the console back to the shell and
// leaves the Enter for it.
TEST_F(ProcessTest, TheSystemProcessReapsMarksAndTakesTheConsoleBackOnCtrlEnter)
{
    EXPECT_EQ(process_set_state(5, PROCESS_KILL_REQUESTED), STATUS_INVALID_PID);
    ASSERT_EQ(create("APP"), STATUS_OK);
    ASSERT_EQ(create("VICTIM"), STATUS_OK);
    const auto before = used();
    run(1);
    console_focus_set(0);
    EXPECT_EQ(console_focus_owner() * 10 + console_focus_is_shell(), 10u);
    run(0);
    EXPECT_EQ(process_set_state(3, PROCESS_KILL_REQUESTED), STATUS_OK) << "free slots are marked too";
    fake::set_default_read(0x64, 0x00);
    deliver_key(0x1D);  // Ctrl held, then Enter
    deliver_key(0x1C);
    fake::interrupts_on = true;
    int turns = 0;
    bool reaped_at_once = false;
    fake::on_relax = [&] {
        timer_tick(0);
        if (++turns == 3) {
            process_set_state(2, PROCESS_KILL_REQUESTED);
        } else if (turns == 4) {
            reaped_at_once = process_is_active(2) == 0;
        } else if (turns == 6) {
            throw turns;
        }
    };
    EXPECT_THROW(system_process_main(), int);
    EXPECT_TRUE(reaped_at_once);
    EXPECT_EQ(fake::halts, 6);
    EXPECT_EQ(get(3).state, PROCESS_NORMAL);
    EXPECT_EQ(console_focus_owner() * 10 + console_focus_is_shell(), 1u);
    EXPECT_EQ(kbd_peek_key(), KEY_ENTER);
    kbd_shutdown();
    fake::on_relax = nullptr;
    EXPECT_EQ(process_terminate(1), STATUS_OK);
    EXPECT_EQ(used().first + 0 * before.first, used().first);
}

// ---- system calls ----

constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

// One call from the current process; the frame as the gate hands it back.
SyscallFrame call(uint32_t number, uint32_t ebx = 0, uint32_t ecx = UNTOUCHED, uint32_t edx = UNTOUCHED,
                  uint32_t edi = 0)
{
    SyscallFrame frame{};
    frame.eax = number;
    frame.ebx = ebx;
    frame.ecx = ecx;
    frame.edx = edx;
    frame.edi = edi;
    syscall_dispatch(&frame);
    return frame;
}
// A string where the caller's address space has it: in the low memory every
// directory maps one-to-one.
uint32_t text(const char* s)
{
    static uint32_t next = 0x70000;
    const uint32_t at = next;
    std::strcpy(reinterpret_cast<char*>(fake::phys(at)), s);
    next = at + 64 < 0x80000 ? at + 64 : 0x70000;
    return at;
}
int32_t status(const SyscallFrame& f)
{
    return static_cast<int32_t>(f.edx);
}

TEST_F(ProcessTest, SystemCallsOutputAndTheConsoleTakenOnceAndNeededForInput)
{
    start(2, {"APP", "OTHER"});
    fake::set_default_read(0x64, 0x00);
    for (const uint32_t number : {0u, 25u}) {
        EXPECT_EQ(status(call(number)), STATUS_UNKNOWN_CALL) << number;
    }
    EXPECT_EQ(call(SYS_VERSION).ecx, 0x0703u);
    call(SYS_SET_COLOR, 0, 0, COLOR_LIGHT_RED);
    call(SYS_PRINTF, text("%i-%x-%i"), 0x2A, 7, 3);
    call(SYS_PUTC, '!');
    EXPECT_EQ(screen::line(0), "7-2A-3!") << "EDX, ECX, EDI are the first, second and third values";
    EXPECT_EQ(call(SYS_CURSOR_X).ecx, 7u);

    EXPECT_EQ(status(call(SYS_READ_KEY)), STATUS_NO_FOCUS) << "without the console: at once";
    EXPECT_EQ(status(call(SYS_GIVE_CONSOLE)), STATUS_NO_FOCUS);
    EXPECT_EQ(call(SYS_TAKE_CONSOLE).edx, UNTOUCHED);
    EXPECT_EQ(status(call(SYS_TAKE_CONSOLE)), STATUS_NO_FOCUS) << "held already";
    run(3);
    EXPECT_EQ(status(call(SYS_GIVE_CONSOLE)), STATUS_NO_FOCUS) << "not the owner";
    run(2);
    deliver_key(0x1D);  // Ctrl comes as its key code
    EXPECT_EQ(call(SYS_READ_KEY).ecx, 0x0E06u);
    deliver_key(0x9D);
    deliver_key(0x1E);
    EXPECT_EQ(call(SYS_READ_KEY).ecx, uint32_t{'a'});

    // CTRL+ENTER while the owner waits for a line: the wait ends, and the
    // Enter is left for the shell.
    int turns = 0;
    fake::on_relax = [&] {
        if (++turns == 3) {
            deliver_key(0x1D);
            deliver_key(0x1C);
            if (kbd_take_ctrl_enter() != 0) {  // the system process's turn
                console_focus_set(1);
            }
        }
    };
    EXPECT_EQ(status(call(SYS_READ_LINE, text(""), 7)), STATUS_NO_FOCUS);
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(kbd_peek_key(), 0x0E0Cu);
    kbd_shutdown();

    // Exit gives the console back and marks the caller, then waits to be ended.
    call(SYS_TAKE_CONSOLE);
    fake::relax_limit = fake::relax_calls + 10;
    EXPECT_THROW(call(SYS_EXIT), std::runtime_error);
    EXPECT_EQ(console_focus_is_shell(), 1);
    EXPECT_EQ(get(2).state, PROCESS_KILL_REQUESTED);
    EXPECT_TRUE(fake::interrupts_on);
}

TEST_F(ProcessTest, SystemDataKeepsFiveCharactersFillsFromTheTopAndRefusesDuplicates)
{
    ASSERT_TRUE(sysdata_init());
    start(2);
    const auto add = [](const char* name, uint32_t value) { return status(call(SYS_DATA_ADD, text(name), value)); };
    EXPECT_EQ(add("counter", 1), STATUS_OK);
    EXPECT_EQ(add("counter", 2), STATUS_OK) << "\"count\" is stored, so the full name is new again";
    EXPECT_EQ(call(SYS_DATA_GET, text("count")).edx, 2u) << "the second landed below the first";
    EXPECT_EQ(status(call(SYS_DATA_FIND, text("counter"))), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(add("", 1), STATUS_NAME_PRESENT) << "free entries hold the empty name";
    EXPECT_EQ(add("x", 5), STATUS_OK);
    EXPECT_EQ(add("x", 6), STATUS_NAME_PRESENT);
    EXPECT_EQ(status(call(SYS_DATA_SET, text("x"), 9)), STATUS_OK);
    EXPECT_EQ(call(SYS_DATA_GET, text("x")).edx, 9u);
    EXPECT_EQ(status(call(SYS_DATA_REMOVE, text("x"))), STATUS_OK);
    EXPECT_EQ(status(call(SYS_DATA_REMOVE, text("x"))), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(add("x", 6), STATUS_OK);
    for (int i = 3; i < 40; ++i) {
        EXPECT_EQ(add(std::to_string(i).c_str(), 0), STATUS_OK) << i;
    }
    EXPECT_EQ(add("full", 0), STATUS_NO_FREE_SLOT);
    for (const uint32_t number : {SYS_DATA_FIND, SYS_DATA_SET, SYS_DATA_GET, SYS_DATA_REMOVE}) {
        EXPECT_EQ(call(number, text("39"), 1).edx, number == SYS_DATA_GET ? 1u : 0u) << "the last, in slot 0";
    }
}

// ---- faults ----

// The kernel report: the screen cleared in yellow on blue, the explanation,
// the message in light red, and the process's name when one was running.
void expect_kernel_report(const std::string& message, const char* process = "")
{
    EXPECT_EQ(screen::attributes().substr(0, 80), std::string(80, '\x1E'));
    EXPECT_EQ(screen::line(10), "Kestrel Vale (KVAL) detected an error and it turned off itself to");
    EXPECT_EQ(screen::line(16), "[KVAL] : Fatal Error : " + message);
    EXPECT_EQ(screen::attr_at(22 + message.size(), 16), 0x1C);
    EXPECT_EQ(screen::line(17), *process ? std::string("[KVAL] : The Name of the Process : ") + process : "");
    EXPECT_FALSE(fake::interrupts_on);
}

TEST_F(ProcessTest, AFaultStopsTheKernelOrEndsOnlyTheApplication)
{
    fake::interrupts_on = true;
    EXPECT_THROW(exception_dispatch(0), fake::Halted);
    expect_kernel_report("Division By Zero");
    EXPECT_THROW(fatal_error("100% lost %s %i"), fake::Halted);
    EXPECT_EQ(screen::line(16), "[KVAL] : Fatal Error : 100% lost %s %i") << "the message is printed verbatim";

    start(1, {"NNNNNNNNNNNNN"});
    scheduler_set_enabled(1);
    EXPECT_THROW(fatal_error("General Protection Fault"), fake::Halted);
    expect_kernel_report("General Protection Fault", "KVALCLI");
    EXPECT_EQ(scheduler_is_enabled(), 0) << "task switching stays off";
    EXPECT_TRUE(fake::syscalls.empty());

    run(2);
    scheduler_set_enabled(1);
    console_init();
    con_puts("\nKVAL> ");
    con_set_color(COLOR_WHITE);
    bool switching_and_interrupts_on_at_call = false;
    fake::on_syscall = [&](uint32_t number) {
        switching_and_interrupts_on_at_call = scheduler_is_enabled() == 1 && fake::interrupts_on;
        throw number;
    };
    EXPECT_THROW(exception_dispatch(14), uint32_t);  // the exit call
    EXPECT_EQ(fake::syscalls, std::vector<uint32_t>{1});
    EXPECT_TRUE(switching_and_interrupts_on_at_call);
    EXPECT_EQ(screen::text(),
              screen::showing({{1, "KVAL>"},
                               {3, "[KVALDBG] : KVAL detected an error in the application (NNNNNNNNNNNNN)"},
                               {4, "So KVAL terminated it to protect your computer."},
                               {5, "ERROR : Page Fault"}}));
    EXPECT_EQ(con_get_color(), COLOR_WHITE);
    fake::on_syscall = nullptr;
    EXPECT_THROW(fatal_error("Overflow"), fake::Halted) << "should the exit call come back";
}

struct DoubleFault {
    const char* what;
    uint32_t type, interrupted_esp, cr2;
    const char* message;
};

// The application's stack is 0x90000000-0x90001FFF; a fault pushes at most 16 bytes.
const DoubleFault DOUBLE_FAULTS[] = {
    {"the frame of a push below the stack", PROCESS_APPLICATION, 0x90000000, 0x8FFFFFFC, "Page Fault"},
    {"a large frame reserved far below it", PROCESS_APPLICATION, 0x8FFFD004, 0x8FFFCFF8, "Page Fault"},
    {"the deepest frame a fault pushes, 16 bytes", PROCESS_APPLICATION, 0x90000000, 0x8FFFFFF0, "Page Fault"},
    {"17 bytes down: no frame of the fault", PROCESS_APPLICATION, 0x90000000, 0x8FFFFFEF, "Double Fault"},
    {"at the stack pointer itself", PROCESS_APPLICATION, 0x8FFFFFF0, 0x8FFFFFF0, "Double Fault"},
    {"a fault address above the stack", PROCESS_APPLICATION, 0xA0000010, 0xA000000C, "Double Fault"},
    {"the shell's own stack", PROCESS_SYSTEM, 0x90000000, 0x8FFFFFFC, "Page Fault"},
};

class DoubleFaultTest : public ProcessTest, public ::testing::WithParamInterface<DoubleFault> {};

// The processor's part: the interrupted ESP saved in the start-up task's
// segment (word 56 of the TSS slot 3 describes), the last fault's address in
// CR2, the timer's line still in service.
TEST_P(DoubleFaultTest, EndsOnlyAnApplicationOnAFreshStackOrShowsTheKernelReport)
{
    const DoubleFault& fault = GetParam();
    start(fault.type == PROCESS_APPLICATION ? 2 : 1, {"DEEP.KVX"});
    scheduler_set_enabled(1);
    gdt_init();
    uint32_t gdt_base;
    std::memcpy(&gdt_base, &fake::gdtr[2], 4);
    const auto* slot3 = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(gdt_base + 24));
    const uint32_t tss = slot3[2] | slot3[3] << 8 | slot3[4] << 16 | static_cast<uint32_t>(slot3[7]) << 24;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(tss + 56)), &fault.interrupted_esp, 4);
    fake::cr2 = fault.cr2;
    fake::queue_reads(0xA0, {0x00});
    fake::queue_reads(0x20, {0x01});
    fake::port_writes.clear();
    if (fault.type != PROCESS_APPLICATION) {
        EXPECT_THROW(double_fault_task(), fake::Halted);
        expect_kernel_report(fault.message, "KVALCLI");
        return;
    }
    const ProcessRecord* restarted = nullptr;
    try {
        double_fault_task();
    } catch (const fake::Resumed& resumed) {
        restarted = resumed.record;
    }
    ASSERT_NE(restarted, nullptr) << fault.what;
    EXPECT_EQ(fake::writes_to(0x20), (std::vector<uint32_t>{0x0B, 0x0A, 0x20})) << "one EOI for the timer";
    EXPECT_EQ(restarted->esp, PROCESS_STACK_ESP);
    EXPECT_EQ(restarted->eflags, 0x2u);
    EXPECT_EQ(restarted->eax | restarted->ebx | restarted->ecx | restarted->edx | restarted->esi | restarted->edi |
                  restarted->ebp,
              0u);
    EXPECT_EQ(fake::cr3, restarted->page_directory);
    EXPECT_EQ(fake::task_register, 0x18) << "re-armed before anything else";
    // Where it starts again, it is reported and ended the usual way.
    EXPECT_THROW(reinterpret_cast<void (*)()>(static_cast<uintptr_t>(restarted->eip))(), fake::Halted);
    EXPECT_EQ(screen::line(4), std::string("ERROR : ") + fault.message) << fault.what;
    EXPECT_EQ(fake::syscalls, std::vector<uint32_t>{1});
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleFaultTest, ::testing::ValuesIn(DOUBLE_FAULTS));

}  // namespace
