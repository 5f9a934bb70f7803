// Host implementations of lib/port.h, lib/cpu.h and lib/physmem.h.
#include "fakes/fake_hw.h"

#include <sys/mman.h>
#include <cstring>
#include <stdexcept>

#include "lib/cpu.h"
#include "lib/physmem.h"
#include "lib/port.h"

namespace fake {

// Every port write in the order made, with its width; writes_to filters it by port and reset
// empties it.
std::vector<PortAccess> port_writes;
bool interrupts_on;
uint32_t cr0, cr2, cr3, cr4, feature_flags, stack_pointer;
uint8_t fpu[512];
uint16_t task_register;
std::vector<uint8_t> gdtr, idtr;
std::vector<uint32_t> invalidated_pages, syscalls;
// cpu_relax throws once relax_calls passes relax_limit, unless the limit is 0; reset sets it to
// ten million.
int relax_calls, halts, relax_limit;
// Run on every cpu_relax, so a fake device can make progress or deliver its interrupt while the
// kernel spins.
std::function<void()> on_relax;
std::function<void(uint32_t)> on_syscall;

namespace {
// A read takes the oldest queued value first; with none queued it calls the read handler, or else
// answers default_read.
struct Port {
    std::deque<uint32_t> queued;
    std::function<uint32_t(uint16_t)> read;
    std::function<void(uint16_t, uint32_t)> write;
    uint32_t default_read = 0xFF;
};
// Looked up with operator[], so touching an unknown port creates an entry, and reading it yields
// 0xFF.
std::map<uint16_t, Port> ports;
uint8_t* arena;

}  // namespace

// clang-format off
static uint32_t read_port(uint16_t port)
{
    // Queued values win over the handler: queue_reads can script answers ahead of a device's own
    // logic.
    Port& p = ports[port];
    if (p.queued.empty()) { return p.read ? p.read(port) : p.default_read; }
    const uint32_t v = p.queued.front();
    return p.queued.pop_front(), v;
}
std::vector<uint32_t> writes_to(uint16_t port)
{
    std::vector<uint32_t> out;
    for (const auto& w : port_writes) { w.port == port ? out.push_back(w.value) : void(); }
    return out;
}
// The write is logged before its handler runs, so a handler can already see it in port_writes.
static void write_port(uint16_t port, uint32_t value, int width) { port_writes.push_back({port, value, width}); if (const auto& handler = ports[port].write) { handler(port, value); } }
void queue_reads(uint16_t port, std::initializer_list<uint32_t> values) { ports[port].queued.insert(ports[port].queued.end(), values); }
void on_read(uint16_t port, std::function<uint32_t(uint16_t)> handler) { ports[port].read = std::move(handler); }
void on_write(uint16_t port, std::function<void(uint16_t, uint32_t)> handler) { ports[port].write = std::move(handler); }
void set_default_read(uint16_t port, uint32_t value) { ports[port].default_read = value; }
// clang-format on

uint8_t* phys(uint32_t address)
{
    // Mapped once, on the first call; with MAP_NORESERVE the host backs only the pages that get
    // touched.
    static void* const p =
        mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    arena =
        p == MAP_FAILED ? throw std::runtime_error("cannot map the physical-memory arena") : static_cast<uint8_t*>(p);
    // Any address at or beyond ARENA_SIZE throws std::out_of_range instead of reading past the
    // mapping.
    return address < ARENA_SIZE ? arena + address
                                : throw std::out_of_range("beyond the fake arena: " + std::to_string(address));
}

// Walks two-level 32-bit paging from cr3 when CR0 bit 31 is set, otherwise returns the address
// unchanged; e.g. 0x00403123 uses directory index 1, table index 3 and offset 0x123.
uint32_t translate(uint32_t virtual_address)
{
    uint32_t entry = cr3;
    // clang-format off
    if ((cr0 & 0x80000000u) == 0) { return virtual_address; }
    for (const uint32_t index : {virtual_address >> 22, (virtual_address >> 12) & 0x3FF}) {
        // Each entry is read from the arena at its table's frame address; an entry whose present
        // bit is clear throws PageFault.
        std::memcpy(&entry, phys((entry & 0xFFFFF000u) + index * 4), 4);
        (entry & 1) == 0 ? throw PageFault{virtual_address} : void();
    }
    // clang-format on
    return (entry & 0xFFFFF000u) | (virtual_address & 0xFFF);
}

void reset()
{
    port_writes.clear(), ports.clear(), gdtr.clear(), idtr.clear(), invalidated_pages.clear(), syscalls.clear();
    interrupts_on = false;
    cr0 = cr2 = cr3 = cr4 = stack_pointer = task_register = relax_calls = halts = 0;
    feature_flags = 0x03000001;
    std::memset(fpu, 0xEE, sizeof fpu);
    on_relax = nullptr, on_syscall = nullptr;
    relax_limit = 10'000'000;
    // Only the low 8 MiB is zeroed directly; MADV_DONTNEED on the private anonymous rest makes
    // those pages read back as zero when next touched.
    std::memset(phys(0), 0, 8u * 1024 * 1024);  // the low 8 MiB tests touch most
    madvise(arena + 8u * 1024 * 1024, ARENA_SIZE - 8u * 1024 * 1024, MADV_DONTNEED);
}

}  // namespace fake

// clang-format off
void port_out8(uint16_t port, uint8_t value) { fake::write_port(port, value, 8); }
// Truncation keeps the low byte, so an untouched port reads 0xFF here but 0x00FF through
// port_in16.
uint8_t port_in8(uint16_t port) { return static_cast<uint8_t>(fake::read_port(port)); }
void port_out16(uint16_t port, uint16_t value) { fake::write_port(port, value, 16); }
uint16_t port_in16(uint16_t port) { return static_cast<uint16_t>(fake::read_port(port)); }

void interrupts_enable() { fake::interrupts_on = true; }
void interrupts_disable() { fake::interrupts_on = false; }
// 0x202 is bit 1, which is always set, plus IF (bit 9); 0x002 is bit 1 alone.
uint32_t cpu_read_eflags() { return fake::interrupts_on ? 0x202u : 0x002u; }
bool cpu_has_cpuid() { return true; }
const char* cpu_vendor() { return "GenuineIntel"; }
uint32_t cpu_feature_flags() { return fake::feature_flags; }
uint32_t cpu_read_cr0() { return fake::cr0; }
void cpu_write_cr0(uint32_t value) { fake::cr0 = value; }
uint32_t cpu_read_cr2() { return fake::cr2; }
uint32_t cpu_read_cr3() { return fake::cr3; }
void cpu_write_cr3(uint32_t value) { fake::cr3 = value; }
uint32_t cpu_read_cr4() { return fake::cr4; }
void cpu_write_cr4(uint32_t value) { fake::cr4 = value; }
void cpu_invalidate_page(uint32_t virtual_address) { fake::invalidated_pages.push_back(virtual_address); }
uint32_t cpu_stack_pointer() { return fake::stack_pointer; }
void* phys_ptr(uint32_t address) { return fake::phys(address); }
// Forming a pointer touches no memory: address 0 is the null pointer, which
// only faults once it is used.
void* virt_ptr(uint32_t address) { return address == 0 ? nullptr : fake::phys(fake::translate(address)); }
// clang-format on

// clang-format off
void cpu_relax()
{
    // Each spin counts, so a wait that never ends fails the test instead of hanging it.
    if (++fake::relax_calls > fake::relax_limit && fake::relax_limit != 0) { throw std::runtime_error("busy-wait did not end"); }
    if (fake::on_relax) { fake::on_relax(); }
}
// STI; HLT: interrupts are on while the fake's interrupts come in.
void cpu_wait_for_interrupt(uint32_t saved_flags) { if ((saved_flags & EFLAGS_IF) != 0) { ++fake::halts, fake::interrupts_on = true; } cpu_relax(); }
// clang-format on
void cpu_load_task_register(uint16_t selector)
{
    uint32_t base = 0, limit = 0;
    const uint32_t slot = selector & ~7u;
    // GDTR holds a 2-byte limit, then a 4-byte base; before cpu_load_gdt both stay 0, and the
    // limit check below then throws.
    fake::gdtr.size() == 6 ? (std::memcpy(&limit, fake::gdtr.data(), 2), std::memcpy(&base, &fake::gdtr[2], 4))
                           : nullptr;
    // Byte 5 of the descriptor is its access byte, read through the base taken as a host address.
    auto* access = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base + slot + 5));
    // Selector 0x28, say, needs a limit of at least 0x2F so that all eight descriptor bytes fit.
    if (slot == 0 || slot + 7 > limit || *access != 0x89) {  // an available 32-bit TSS
        throw std::logic_error("LTR: not an available TSS in the GDT");
    }
    *access = 0x8B;  // busy
    fake::task_register = selector;
}
// FXSAVE and FXRSTOR fault on an area not 16-byte aligned.
static void* fx_area(const void* area)
{
    // An address with a nonzero remainder mod 16 throws std::logic_error; an aligned area comes
    // back with const removed.
    return reinterpret_cast<uintptr_t>(area) % 16 != 0 ? throw std::logic_error("FXSAVE: area not aligned")
                                                       : const_cast<void*>(area);
}

// clang-format off
void cpu_stop() { fake::interrupts_on = false; throw fake::Halted{}; }
void cpu_load_gdt(const DescriptorTableRegister* r) { fake::gdtr.assign(reinterpret_cast<const uint8_t*>(r), reinterpret_cast<const uint8_t*>(r) + 6); }
void cpu_load_idt(const DescriptorTableRegister* r) { fake::idtr.assign(reinterpret_cast<const uint8_t*>(r), reinterpret_cast<const uint8_t*>(r) + 6); }
// 0x037F, stored low byte first, is the control word FNINIT leaves.
void cpu_fpu_reset() { std::memset(fake::fpu, 0, sizeof fake::fpu); fake::fpu[0] = 0x7F; fake::fpu[1] = 0x03; }
// Like FNSAVE, the 108-byte save reinitialises the FPU afterwards.
void cpu_fnsave(void* area) { std::memcpy(area, fake::fpu, 108); cpu_fpu_reset(); }
void cpu_frstor(const void* area) { std::memcpy(fake::fpu, area, 108); }
void cpu_fxsave(void* area) { std::memcpy(fx_area(area), fake::fpu, sizeof fake::fpu); }
void cpu_fxrstor(const void* area) { std::memcpy(fake::fpu, fx_area(area), sizeof fake::fpu); }
// `then` must not return; if it does, the call throws.
void cpu_switch_stack(uint32_t top, void (*then)()) { fake::stack_pointer = top; then(); throw std::runtime_error("stack continuation returned"); }
void cpu_syscall(uint32_t number) { fake::syscalls.push_back(number); if (fake::on_syscall) { fake::on_syscall(number); } }
// clang-format on
