// The process table, the system process, the system calls and data table, faults and double faults.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/fatal.h"
#include "cpu/fpu.h"
#include "cpu/gdt.h"
#include "cpu/timer.h"
#include "drivers/speaker.h"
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
using Words = std::vector<uint32_t>;

// clang-format off
ProcessRecord get(uint32_t pid) { ProcessRecord out; return *process_get_record(&out, pid); }
// What processes cost: frames and heap bytes in use.
Words used() { return {pmm_used_size(true), heap_control_block()->used_bytes}; }
int32_t create(const char* name, uint32_t time_slice = 3) { return process_create(name, 0xC0001000, 1, 0x55, time_slice, PROCESS_APPLICATION); }
// clang-format on

// EBP comes back as the process left it, 0 included (a resume that replaced it
// was a fault); the FPU's registers travel with each process (FXSAVE or FNSAVE).
TEST_F(ProcessTest, SwitchesKeepEachProcessesRegistersEbpAndFloatingPointState)
{
    constexpr uint32_t FPU = 1, FXSR = 1u << 24, SSE = 1u << 25;
    for (const Words& unit :
         {Words{FPU | FXSR | SSE, CR0_MP | CR0_NE, 0x600}, Words{FPU, CR0_MP | CR0_NE, 0}, Words{0, CR0_EM, 0}}) {
        SCOPED_TRACE(unit[0]);
        fake::feature_flags = unit[0], fake::cr0 = CR0_TS, fake::cr4 = 0;
        EXPECT_EQ(fpu_init(), unit[0] != 0);
        fake::processes::boot();
        EXPECT_EQ((Words{fake::cr0 & (CR0_MP | CR0_EM | CR0_TS | CR0_NE), fake::cr4}), (Words{unit[1], unit[2]}));
        if (unit[0] == 0) {
            continue;
        }
        const uint32_t kvalsys_esp = get(0).esp;
        ASSERT_EQ((std::vector<int32_t>{create("A"), create("X"), create("B")}), std::vector<int32_t>(3, 0));
        ASSERT_EQ(process_terminate(2), STATUS_OK);  // slots 0, 1 and 3 active
        Words entered;
        for (const uint32_t ebp : {0x5EB0, 0, 0, 0x1234, 0, 0, 0x1234}) {
            TickFrame frame = {1, 2, ebp, 0x90001F00, 5, 6, 7, 8, 0xC0002000, 8, 0x246};
            fake::fpu[100] = static_cast<uint8_t>(0xA0 + process_current_pid());
            try {
                task_switch(&frame);
            } catch (const fake::Resumed& resumed) {
                entered.insert(entered.end(), {resumed.record->pid, resumed.ebp, fake::fpu[100], fake::fpu[0]});
                EXPECT_EQ(vmm_current_directory(), resumed.record->page_directory);
            }
        }
        // pid, EBP, the mark found in the FPU, its control word: every exception masked in a new process.
        // clang-format off
        EXPECT_EQ(entered, (Words{0, kvalsys_esp, 0, 0x7F,  1, PROCESS_STACK_ESP, 0, 0x7F,  3, PROCESS_STACK_ESP, 0, 0x7F,
                                  0, 0, 0xA0, 0x7F,  1, 0, 0xA1, 0x7F,  3, 0x1234, 0xA3, 0x7F,  0, 0, 0xA0, 0x7F}));
        // clang-format on
        const ProcessRecord s = get(1);
        EXPECT_EQ((Words{s.edi, s.esi, s.esp, s.ebx, s.edx, s.ecx, s.eax, s.eip, s.eflags, s.cs}),
                  (Words{1, 2, 0x90001F00, 5, 6, 7, 8, 0xC0002000, 0x246, 8}));
        try {  // a restart enters afresh: EBP is the new ESP, not the 0 it stores
            process_restart_current(nullptr);
        } catch (const fake::Resumed& restarted) {
            EXPECT_EQ(restarted.ebp, restarted.record->esp);
        }
    }
}

// The name's terminator must lie within 14 bytes; a full table is reported first.
TEST_F(ProcessTest, AdmissionChecksTheRecordAndTakesTheLowestFreeSlot)
{
    const std::pair<std::function<void(ProcessRecord&)>, int32_t> cases[] = {
        {[](ProcessRecord& r) { std::strcpy(r.name, "THIRTEENCHARS"); }, STATUS_OK},
        {[](ProcessRecord& r) { std::memcpy(r.name, "FOURTEENCHARSX", 14); }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.page_directory = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.ss = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.eflags = 0; }, STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000; }, STATUS_INVALID_EXECUTABLE_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000, r.image_pages = 0, r.file_info.size = 9; },
         STATUS_INVALID_RECORD},
        {[](ProcessRecord& r) { r.has_image = 1, r.image_base = 0x80000000, r.file_info.size = 9; }, STATUS_OK}};
    for (const auto& [change, status] : cases) {
        fake::processes::boot();
        ProcessRecord r = fake::processes::record("CASE");
        r.pid = 4, r.state = PROCESS_KILL_REQUESTED;
        change(r);
        EXPECT_EQ(process_add(r), status) << r.name;
        EXPECT_EQ((Words{process_is_active(1), get(1).pid, get(1).state, get(1).file_info.size}),
                  (Words{status == STATUS_OK, 1, 0, status == STATUS_OK ? r.file_info.size : 0}));
    }
    ProcessRecord r = fake::processes::record("FILL");
    ASSERT_EQ(process_add(r) | process_add(r) | process_add(r), STATUS_OK);  // slots 2 to 4
    r.eip = 0;
    EXPECT_EQ(process_add(r), STATUS_TABLE_FULL);
    const Words before = used();
    EXPECT_EQ(create("REFUSED"), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(used(), before) << "a refused admission unmaps the stack and frees the directory";
}

// A create that fails half-way gives back what it took.
TEST_F(ProcessTest, CreateAndTerminateGiveEverythingBack)
{
    const Words before = used();
    ASSERT_EQ(process_create("KVALCLI", 0xC0001000, 1, 0x55, 6, PROCESS_SYSTEM), STATUS_OK);
    const ProcessRecord s = get(1);
    EXPECT_EQ((Words{s.eip, s.esp, s.ebp, s.edx, s.image_pages, s.time_slice, s.stack_base, s.stack_pages, s.type}),
              (Words{0xC0001000, 0x90001FE0, 0, 0x55, 2, 6, 0x90000000, 2, PROCESS_SYSTEM}));
    ASSERT_EQ(create("BIG", 0), STATUS_OK);
    run(1);
    EXPECT_EQ(get(9).pid, 1u) << "beyond the table: the current process";
    EXPECT_EQ(process_terminate(2), STATUS_NOT_ALLOWED);
    run(2), console_focus_set(0), speaker_tone_on(440);  // ended holding the console, in mid-beep
    run(0);
    EXPECT_EQ(process_terminate(0) + process_terminate(3) + process_terminate(5), 3 * STATUS_INVALID_PID);
    EXPECT_EQ(process_terminate(2) + process_terminate(1), STATUS_OK);
    EXPECT_EQ(console_focus_is_shell() * 10 + speaker_is_sounding(), 10) << "the console and the speaker back";
    EXPECT_EQ(used(), before);
    EXPECT_EQ(scheduler_is_enabled(), 1) << "termination switches scheduling on again";
    ProcessRecord fresh{}, slot = get(1);
    fresh.pid = 1, fresh.type = PROCESS_APPLICATION, fresh.time_slice = 3;
    EXPECT_EQ(std::memcmp(&slot, &fresh, sizeof fresh), 0);

    EXPECT_EQ((std::vector<int32_t>{process_create("X", 0, 1, 0, 3, 2), process_create("X", 1, 0, 0, 3, 2),
                                    create("FOURTEENCHARSX")}),
              std::vector<int32_t>(3, STATUS_BAD_ARGUMENT));
    // Low frames for nothing, for the directory and one table, for all but the stack.
    const auto* kernel_entries = reinterpret_cast<const uint32_t*>(fake::phys(vmm_kernel_directory()));
    const auto tables = static_cast<uint32_t>(
        std::count_if(kernel_entries, kernel_entries + PAGE_ENTRIES, [](uint32_t e) { return (e & 1) != 0; }));
    for (const auto& [left, expected] : std::vector<std::pair<uint32_t, int32_t>>{
             {0, STATUS_OUT_OF_MEMORY}, {3, STATUS_MAPPING_FAILED}, {2 + tables, STATUS_BAD_ARGUMENT}}) {
        fake::processes::boot();
        Words hoard;
        // clang-format off
        for (uint32_t frame; (frame = pmm_alloc_frames_below(1, LOW_MEMORY_END)) != 0;) { hoard.push_back(frame); }
        // clang-format on
        std::for_each(hoard.begin(), hoard.begin() + left, pmm_free_frame);
        const Words before_create = used();
        EXPECT_EQ(create("X"), expected) << left << " low frames";
        EXPECT_EQ(used(), before_create) << left << " low frames";
    }
}

// A free slot's kill mark is cleared, or the slot could never be handed out again.
TEST_F(ProcessTest, TheSystemProcessReapsMarksAndTakesTheConsoleBackOnCtrlEnter)
{
    EXPECT_EQ(process_set_state(5, PROCESS_KILL_REQUESTED), STATUS_INVALID_PID);
    ASSERT_EQ(create("APP") + create("VICTIM"), STATUS_OK);
    run(1), console_focus_set(0);
    run(0);
    EXPECT_EQ(process_set_state(3, PROCESS_KILL_REQUESTED), STATUS_OK) << "free slots are marked too";
    fake::set_default_read(0x64, 0x00);
    deliver_key(0x1D), deliver_key(0x1C);  // Ctrl held, then Enter
    fake::interrupts_on = true;
    int turns = 0;
    bool reaped_at_once = false;
    fake::on_relax = [&] {
        timer_tick(0), ++turns == 3 ? process_set_state(2, PROCESS_KILL_REQUESTED) : 0;
        reaped_at_once = turns == 4 ? process_is_active(2) == 0 : reaped_at_once;
        turns == 6 ? throw turns : void();
    };
    EXPECT_THROW(system_process_main(), int);
    EXPECT_TRUE(reaped_at_once);
    EXPECT_EQ((Words{static_cast<uint32_t>(fake::halts), get(3).state, console_focus_owner(), console_focus_is_shell(),
                     kbd_peek_key()}),
              (Words{6, PROCESS_NORMAL, 0, 1, KEY_ENTER}));
    kbd_shutdown();
}

constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

// clang-format off
// One call from the current process: the frame as the gate hands it back.
SyscallFrame call(uint32_t number, uint32_t ebx = 0, uint32_t ecx = UNTOUCHED, uint32_t edx = UNTOUCHED, uint32_t edi = 0)
{
    SyscallFrame frame{edi, 0, 0, 0, ebx, edx, ecx, number, 0, 0, 0};
    syscall_dispatch(&frame);
    return frame;
}
// A string where the caller's address space has it: low memory, which every directory maps one-to-one.
uint32_t text(const char* s)
{
    static uint32_t next = 0x70000;
    next = next + 64 < 0x80000 ? next + 64 : 0x70000;
    return std::strcpy(reinterpret_cast<char*>(fake::phys(next)), s), next;
}
int32_t status(const SyscallFrame& f) { return static_cast<int32_t>(f.edx); }
// clang-format on

TEST_F(ProcessTest, SystemCallsOutputAndTheConsoleTakenOnceAndNeededForInput)
{
    start(2, {"APP", "OTHER"});
    fake::set_default_read(0x64, 0x00);
    EXPECT_EQ(status(call(0)) + status(call(25)), 2 * STATUS_UNKNOWN_CALL);
    call(SYS_PRINTF, text("%i-%x-%i"), 0x2A, 7, 3), call(SYS_PUTC, '!');
    EXPECT_EQ(screen::line(0), "7-2A-3!") << "EDX, ECX, EDI are the first, second and third values";

    run(1);
    EXPECT_EQ(status(call(SYS_GIVE_CONSOLE)), STATUS_NO_FOCUS) << "the shell has nobody to give it to";
    run(2);
    EXPECT_EQ(status(call(SYS_READ_KEY)), STATUS_NO_FOCUS) << "without the console: at once";
    EXPECT_EQ(call(SYS_TAKE_CONSOLE).edx, UNTOUCHED);
    EXPECT_EQ(status(call(SYS_TAKE_CONSOLE)), STATUS_NO_FOCUS) << "held already";
    run(3);
    EXPECT_EQ(status(call(SYS_GIVE_CONSOLE)), STATUS_NO_FOCUS) << "not the owner";
    run(2);
    deliver_key(0x1D);  // Ctrl comes as its key code
    EXPECT_EQ(call(SYS_READ_KEY).ecx, 0x0E06u);
    deliver_key(0x9D), deliver_key(0x1E);
    EXPECT_EQ(call(SYS_READ_KEY).ecx, uint32_t{'a'});
    // CTRL+ENTER while the owner waits for a line: the Enter is left for the shell.
    int turns = 0;
    fake::on_relax = [&] {
        if (++turns == 3) {
            deliver_key(0x1D), deliver_key(0x1C);
            console_focus_set(kbd_take_ctrl_enter());  // the system process's turn
        }
    };
    EXPECT_EQ(status(call(SYS_READ_LINE, text(""), 7)), STATUS_NO_FOCUS);
    EXPECT_EQ((Words{static_cast<uint32_t>(turns), kbd_peek_key()}), (Words{3, KEY_ENTER}));
    kbd_shutdown(), call(SYS_TAKE_CONSOLE);
    fake::relax_limit = fake::relax_calls + 10;
    EXPECT_THROW(call(SYS_EXIT), std::runtime_error);
    EXPECT_EQ((Words{console_focus_is_shell(), get(2).state, fake::interrupts_on}),
              (Words{1, PROCESS_KILL_REQUESTED, 1}));
}

// Names keep five characters; the last of 40 entries lands in slot 0.
TEST_F(ProcessTest, SystemDataKeepsFiveCharactersFillsFromTheTopAndRefusesDuplicates)
{
    ASSERT_TRUE(sysdata_init());
    start(2);
    const auto add = [](const char* name, uint32_t value) { return status(call(SYS_DATA_ADD, text(name), value)); };
    // "count" is stored, so "counter" is new again and lands below; free entries hold the empty name.
    EXPECT_EQ(
        (std::vector<int32_t>{add("counter", 1), add("counter", 2), status(call(SYS_DATA_GET, text("count"))),
                              status(call(SYS_DATA_FIND, text("counter"))), add("", 1), add("x", 5), add("x", 6),
                              status(call(SYS_DATA_SET, text("x"), 9)), status(call(SYS_DATA_GET, text("x"))),
                              status(call(SYS_DATA_REMOVE, text("x"))), status(call(SYS_DATA_REMOVE, text("x")))}),
        (std::vector<int32_t>{STATUS_OK, STATUS_OK, 2, STATUS_NAME_NOT_FOUND, STATUS_NAME_PRESENT, STATUS_OK,
                              STATUS_NAME_PRESENT, STATUS_OK, 9, STATUS_OK, STATUS_NAME_NOT_FOUND}));
    for (int i = 2; i < 40; ++i) {
        EXPECT_EQ(add(std::to_string(i).c_str(), 0), STATUS_OK) << i;
    }
    EXPECT_EQ(add("full", 0), STATUS_NO_FREE_SLOT);
    for (const uint32_t number : {SYS_DATA_FIND, SYS_DATA_SET, SYS_DATA_GET, SYS_DATA_REMOVE}) {
        EXPECT_EQ(call(number, text("39"), 1).edx, number == SYS_DATA_GET ? 1u : 0u) << "the last, in slot 0";
    }
}

// The report's banner and colours are checked whole on the real machine; here, what the process adds.
void expect_kernel_report(const std::string& message, const char* process = "")
{
    EXPECT_EQ(screen::line(16), "[KVAL] : Fatal Error : " + message);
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
    EXPECT_THROW(fatal_error(nullptr), fake::Halted);
    EXPECT_EQ(screen::line(16), "[KVAL] : Fatal Error :") << "no message: nothing to read at address 0";
    start(1, {"NNNNNNNNNNNNN"}), scheduler_set_enabled(1);
    EXPECT_THROW(fatal_error("General Protection Fault"), fake::Halted);
    expect_kernel_report("General Protection Fault", "KVALCLI");
    EXPECT_TRUE(scheduler_is_enabled() == 0 && fake::syscalls.empty()) << "task switching stays off";

    run(2), scheduler_set_enabled(1), console_init();
    con_puts("\nKVAL> "), con_set_color(COLOR_WHITE);
    bool on_at_call = false;
    fake::on_syscall = [&](uint32_t number) {
        on_at_call = scheduler_is_enabled() == 1 && fake::interrupts_on, throw number;
    };
    EXPECT_THROW(exception_dispatch(14), uint32_t);
    EXPECT_TRUE(fake::syscalls == Words{SYS_EXIT} && on_at_call);
    EXPECT_EQ(screen::text(),
              screen::showing({{1, "KVAL>"},
                               {3, "[KVALDBG] : KVAL detected an error in the application (NNNNNNNNNNNNN)"},
                               {4, "So KVAL terminated it to protect your computer."},
                               {5, "ERROR : Page Fault"}}));
    EXPECT_EQ(con_get_color(), COLOR_WHITE);
    fake::on_syscall = nullptr;
    EXPECT_THROW(fatal_error("Overflow"), fake::Halted) << "should the exit call come back";
}

// The application's stack is 0x90000000-0x90001FFF; a fault pushes at most
// 16 bytes: the frame of a push below the stack, a large frame reserved far
// below it, the deepest frame, 17 bytes down, the stack pointer itself, a
// fault above the stack, the shell's own stack.
// clang-format off
const struct DoubleFault { uint32_t type, interrupted_esp, cr2; const char* message; } DOUBLE_FAULTS[] = {
    {PROCESS_APPLICATION, 0x90000000, 0x8FFFFFFC, "Page Fault"}, {PROCESS_APPLICATION, 0x8FFFD004, 0x8FFFCFF8, "Page Fault"},
    {PROCESS_APPLICATION, 0x90000000, 0x8FFFFFF0, "Page Fault"}, {PROCESS_APPLICATION, 0x90000000, 0x8FFFFFEF, "Double Fault"},
    {PROCESS_APPLICATION, 0x8FFFFFF0, 0x8FFFFFF0, "Double Fault"}, {PROCESS_APPLICATION, 0xA0000010, 0xA000000C, "Double Fault"},
    {PROCESS_SYSTEM, 0x90000000, 0x8FFFFFFC, "Page Fault"}};
// clang-format on

class DoubleFaultTest : public ProcessTest, public ::testing::WithParamInterface<DoubleFault> {};

// The processor saved the interrupted ESP at word 56 of the TSS in GDT slot 3,
// the fault's address in CR2; the timer's line is still in service.
TEST_P(DoubleFaultTest, EndsOnlyAnApplicationOnAFreshStackOrShowsTheKernelReport)
{
    const DoubleFault& fault = GetParam();
    start(fault.type == PROCESS_APPLICATION ? 2 : 1, {"DEEP.KVX"}), scheduler_set_enabled(1), gdt_init();
    uintptr_t gdt = 0;
    std::memcpy(&gdt, &fake::gdtr[2], 4);
    const auto* slot3 = reinterpret_cast<const uint8_t*>(gdt + 24);
    *reinterpret_cast<uint32_t*>(slot3[2] | slot3[3] << 8 | slot3[4] << 16 | uintptr_t{slot3[7]} << 24 | 56) =
        fault.interrupted_esp;
    fake::cr2 = fault.cr2;
    fake::queue_reads(0xA0, {0x00}), fake::queue_reads(0x20, {0x01});
    fake::port_writes.clear();
    if (fault.type != PROCESS_APPLICATION) {
        EXPECT_THROW(double_fault_task(), fake::Halted);
        return expect_kernel_report(fault.message, "KVALCLI");
    }
    const ProcessRecord* r = nullptr;
    try {
        double_fault_task();
    } catch (const fake::Resumed& resumed) {
        r = resumed.record;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fake::writes_to(0x20), (Words{0x0B, 0x0A, 0x20}));
    EXPECT_EQ((Words{r->esp, r->eflags, r->eax | r->ebx | r->ecx | r->edx | r->esi | r->edi | r->ebp, r->page_directory,
                     fake::task_register}),
              (Words{PROCESS_STACK_ESP, 2, 0, fake::cr3, 0x18}));
    EXPECT_THROW(reinterpret_cast<void (*)()>(static_cast<uintptr_t>(r->eip))(), fake::Halted);
    EXPECT_EQ(screen::line(4), std::string("ERROR : ") + fault.message);
    EXPECT_EQ(fake::syscalls, Words{SYS_EXIT});
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleFaultTest, ::testing::ValuesIn(DOUBLE_FAULTS));

}  // namespace
