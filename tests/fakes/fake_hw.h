// The lib/ hardware primitives on the host: a port bus, a physical-memory arena
// with a page-table walk, a processor that records its privileged instructions.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessRecord;

namespace fake {

struct PortAccess {
    uint16_t port;
    uint32_t value;
    int width;  // 8 or 16
    bool operator==(const PortAccess&) const = default;
};
extern std::vector<PortAccess> port_writes;  // every port write, in order
std::vector<uint32_t> writes_to(uint16_t port);
// A read gives the queued values, else the handler's answer, else the default (0xFF unless set).
void queue_reads(uint16_t port, std::initializer_list<uint32_t> values);
void on_read(uint16_t port, std::function<uint32_t(uint16_t port)> handler);
void on_write(uint16_t port, std::function<void(uint16_t port, uint32_t value)> handler);
void set_default_read(uint16_t port, uint32_t value);

constexpr uint32_t ARENA_SIZE = 64u * 1024 * 1024;  // physical 0 .. 64 MiB
uint8_t* phys(uint32_t address);                    // throws std::out_of_range beyond it
// Through the page tables at cr3 when paging is on (CR0 bit 31); throws PageFault when unmapped.
uint32_t translate(uint32_t virtual_address);
// clang-format off
struct PageFault { uint32_t address; };
struct Halted {};                                            // thrown by cpu_stop(): the kernel stopped for good
struct Entered { uint32_t entry, eflags, edx; };             // thrown by app_enter(): a loaded program was entered
struct Resumed { const ProcessRecord* record; uint32_t ebp; };  // thrown by task_resume(): the scheduler entered `record`
// clang-format on

extern bool interrupts_on;
extern uint32_t cr0, cr2, cr3, cr4;
extern uint32_t feature_flags;  // CPUID leaf 1 EDX; reset() gives FPU, FXSR and SSE
// FXSAVE's image of the FPU: FNINIT writes control word 0x037F at 0, clears the rest; FNSAVE moves 108 bytes.
extern uint8_t fpu[512];
// The last selector LTR took; LTR faults unless the GDT holds an available TSS there, and marks it busy.
extern uint16_t task_register;
extern std::vector<uint8_t> gdtr, idtr;                    // the 6 bytes of the last LGDT, LIDT
extern std::vector<uint32_t> invalidated_pages, syscalls;  // syscalls: EAX of every cpu_syscall
extern uint32_t stack_pointer;                             // value of cpu_stack_pointer()
// Turns of every wait (cpu_relax, cpu_wait_for_interrupt); halts: those given flags with interrupts on.
extern int relax_calls, halts;
// Called on every turn of a wait: where tests deliver ticks, keys and disk
// interrupts. A wait longer than relax_limit turns throws (0: no limit).
extern std::function<void()> on_relax;
extern int relax_limit;
extern std::function<void(uint32_t number)> on_syscall;  // after cpu_syscall records it

void reset();

}  // namespace fake
