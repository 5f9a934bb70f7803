// Processor primitives for the real machine (inline assembly).
#include "lib/cpu.h"

namespace {
constexpr uint32_t EFLAGS_ID = 0x200000;  // bit 21: writable only when CPUID exists
char vendor_area[13];                     // byte 12 stays 0
}  // namespace

void interrupts_enable()
{
    // The "memory" clobber here and on the other instructions stops the compiler from moving loads
    // and stores across them, so work meant for inside or outside a critical section stays there.
    asm volatile("sti" ::: "memory");
}
void interrupts_disable()
{
    asm volatile("cli" ::: "memory");
}
void cpu_halt()
{
    asm volatile("hlt" ::: "memory");
}
void cpu_relax()
{
    asm volatile("pause" ::: "memory");
}

void cpu_wait_for_interrupt(uint32_t saved_flags)
{
    if ((saved_flags & EFLAGS_IF) != 0) {
        asm volatile("sti; hlt" ::: "memory");  // one block: nothing may come between them
    } else {
        asm volatile("pause" ::: "memory");
    }
}

void cpu_stop()
{
    asm volatile("cli" ::: "memory");
    for (;;) {
        // The empty volatile statement gives the loop a side effect, so the compiler keeps it as
        // an endless loop and cannot treat it as one that must finish.
        asm volatile("" ::: "memory");
    }
}

uint32_t cpu_read_eflags()
{
    uint32_t flags;
    // EFLAGS cannot be moved to a register directly; it goes through the stack.
    asm volatile("pushfl; popl %0" : "=r"(flags) : : "memory");
    return flags;
}

static void cpu_write_eflags(uint32_t flags)
{
    // The "cc" clobber tells the compiler that every condition flag it relied on is replaced.
    asm volatile("pushl %0; popfl" : : "r"(flags) : "memory", "cc");
}

bool cpu_has_cpuid()
{
    const uint32_t kept = cpu_read_eflags();
    // Only bit 21 is flipped; the processor keeps the flip only if it supports CPUID.
    cpu_write_eflags(kept ^ EFLAGS_ID);
    const uint32_t toggled = cpu_read_eflags();
    // Writes the original flags back, so ID, IF and the rest leave this call as they came.
    cpu_write_eflags(kept);
    return ((toggled ^ kept) & EFLAGS_ID) != 0;
}

// Runs CPUID, so it needs cpu_has_cpuid to be true. Each call rewrites the same static area. Bytes
// are taken low first: EBX byte 0 goes to index 0 and EDX byte 0 to index 4.
const char* cpu_vendor()
{
    uint32_t eax = 0, ebx, ecx, edx;
    asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
    const uint32_t words[3] = {ebx, edx, ecx};
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 4; ++b) {
            vendor_area[w * 4 + b] = static_cast<char>(words[w] >> (8 * b));
        }
    }
    vendor_area[12] = 0;
    return vendor_area;
}

void cpu_load_gdt(const DescriptorTableRegister* table_register)
{
    asm volatile("lgdt (%0)" : : "r"(table_register) : "memory");
}

void cpu_load_idt(const DescriptorTableRegister* table_register)
{
    asm volatile("lidt (%0)" : : "r"(table_register) : "memory");
}

uint32_t cpu_read_cr0()
{
    uint32_t value;
    asm volatile("mov %%cr0, %0" : "=r"(value));
    return value;
}

void cpu_write_cr0(uint32_t value)
{
    asm volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}

uint32_t cpu_read_cr4()
{
    uint32_t value;
    asm volatile("mov %%cr4, %0" : "=r"(value));
    return value;
}

void cpu_write_cr4(uint32_t value)
{
    asm volatile("mov %0, %%cr4" : : "r"(value) : "memory");
}

uint32_t cpu_feature_flags()
{
    uint32_t eax = 1, ebx, ecx, edx;
    // Leaf 1 also overwrites EAX, EBX and ECX; only EDX is kept.
    asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
    return edx;
}

void cpu_fpu_reset()
{
    asm volatile("fninit" ::: "memory");
}

void cpu_fnsave(void* area)
{
    asm volatile("fnsave (%0)" : : "r"(area) : "memory");
}

void cpu_frstor(const void* area)
{
    asm volatile("frstor (%0)" : : "r"(area) : "memory");
}

void cpu_fxsave(void* area)
{
    asm volatile("fxsave (%0)" : : "r"(area) : "memory");
}

void cpu_fxrstor(const void* area)
{
    asm volatile("fxrstor (%0)" : : "r"(area) : "memory");
}

uint32_t cpu_read_cr2()
{
    uint32_t value;
    asm volatile("mov %%cr2, %0" : "=r"(value));
    return value;
}

uint32_t cpu_read_cr3()
{
    uint32_t value;
    asm volatile("mov %%cr3, %0" : "=r"(value));
    return value;
}

void cpu_write_cr3(uint32_t value)
{
    asm volatile("mov %0, %%cr3" : : "r"(value) : "memory");
}

void cpu_invalidate_page(uint32_t virtual_address)
{
    asm volatile("invlpg (%0)" : : "r"(virtual_address) : "memory");
}

void cpu_load_task_register(uint16_t selector)
{
    asm volatile("ltr %0" : : "r"(selector) : "memory");
}

uint32_t cpu_stack_pointer()
{
    uint32_t esp;
    asm volatile("mov %%esp, %0" : "=r"(esp));
    return esp;
}

void cpu_switch_stack(uint32_t stack_top, void (*continuation)())
{
    asm volatile(
        "mov %0, %%esp\n\t"
        "xor %%ebp, %%ebp\n\t"
        "call *%1"
        :
        : "a"(stack_top), "c"(continuation)
        : "memory");
    __builtin_unreachable();
}

void cpu_syscall(uint32_t number)
{
    // EAX is in-out because the handler may change it; EBX, ECX and EDX are clobbered, so the
    // compiler keeps no values in them across the interrupt.
    asm volatile("int $60" : "+a"(number) : : "ebx", "ecx", "edx", "memory");
}
