// The descriptor tables: GDT slot bytes, the two task-state segments and
// their re-arming after a double fault, IDT gates with their line masks, and
// the reaction to an index outside either table.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/fatal.h"
#include "cpu/gdt.h"
#include "cpu/idt.h"
#include "cpu/isr.h"
#include "cpu/tss.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"
#include "lib/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `count` bytes at `offset` of the table whose register the processor was given.
uint8_t* table(const std::vector<uint8_t>& table_register, uint32_t offset)
{
    uint32_t base;
    std::memcpy(&base, &table_register[2], 4);
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base + offset));
}
Bytes bytes(const std::vector<uint8_t>& table_register, uint32_t offset, uint32_t count)
{
    return {table(table_register, offset), table(table_register, offset + count)};
}
// The 32-bit word at `offset` of the task-state segment GDT slot `index` describes.
uint32_t& tss_word(int index, int offset)
{
    const uint8_t* s = table(fake::gdtr, index * 8);
    const uint32_t base = s[2] | s[3] << 8 | s[4] << 16 | static_cast<uint32_t>(s[7]) << 24;
    return *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(base + offset));
}
// Task-state segment fields (Intel SDM vol. 3, "32-Bit Task-State Segment").
constexpr int TSS_LINK = 0, TSS_CR3 = 28, TSS_EIP = 32, TSS_ESP = 56;

// The double-fault task starts at its stub on its own stack in the directory
// loaded when it was armed. After a double fault the processor leaves it busy
// and linked, its EIP and ESP moved on: re-arming makes both tasks ready for
// the next one (LTR would fault on a busy descriptor).
TEST_F(HardwareTest, GdtTaskSegmentsAreReArmedAfterADoubleFault)
{
    gdt_init();
    const uint32_t stack_top = tss_word(4, TSS_ESP);
    EXPECT_EQ(stack_top % 16, 0u);
    fake::cr3 = 0x9C000;
    tss_arm_double_fault();
    EXPECT_EQ(tss_word(4, TSS_CR3), 0x9C000u);
    tss_word(3, TSS_ESP) = 0x8FFFFFF0;  // the interrupted state, saved
    table(fake::gdtr, 4 * 8 + 5)[0] = 0x8B;
    fake::task_register = 0x20;
    tss_word(4, TSS_LINK) = 0x18;
    tss_word(4, TSS_EIP) = 0xDEAD;
    tss_word(4, TSS_ESP) = 0xBEEF;
    fake::cr0 = 0x80000011 | CR0_TS;
    EXPECT_EQ(tss_interrupted_esp(), 0x8FFFFFF0u);
    tss_rearm();
    tss_rearm();
    EXPECT_EQ(fake::task_register, 0x18);
    EXPECT_EQ(table(fake::gdtr, 3 * 8 + 5)[0] * 256 + table(fake::gdtr, 4 * 8 + 5)[0], 0x8B89);
    EXPECT_EQ(tss_word(4, TSS_LINK), 0u);
    EXPECT_EQ(tss_word(4, TSS_EIP), reinterpret_cast<uintptr_t>(&double_fault_entry));
    EXPECT_EQ(tss_word(4, TSS_ESP), stack_top);
    EXPECT_EQ(fake::cr0, 0x80000011u);

    // Limit bits above 19 do not exist in a descriptor; only the flags' high nibble is taken.
    gdt_set_entry(5, 0x12345678, 0xFFFABCDE, 0x92, 0x4F);
    EXPECT_EQ(bytes(fake::gdtr, 40, 8), (Bytes{0xDE, 0xBC, 0x78, 0x56, 0x34, 0x92, 0x4A, 0x12}));
    console_init();
    const Bytes before = bytes(fake::gdtr, 0, 48);
    for (const int32_t index : {6, -1}) {
        con_clear();
        gdt_set_entry(index, 0xFFFFFFFF, 0xFFFFF, 0x9A, 0xCF);
        EXPECT_EQ(bytes(fake::gdtr, 0, 48), before);
        EXPECT_EQ(screen::line(1),
                  "[KVALDBG]: The GDT Index is higher than the max entries [Index = " + std::to_string(index) + "]");
        EXPECT_EQ(screen::attr_at(0, 1), 0x1C);  // light red on blue
    }
}

// The 8 bytes of a gate with selector 0x08.
Bytes gate_for(void (*handler)(), uint8_t type = 0x8E)
{
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler));
    return {static_cast<uint8_t>(offset),       static_cast<uint8_t>(offset >> 8), 0x08, 0, 0, type,
            static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
}

// A line is unmasked only once its gate is complete; vectors outside 32-47
// leave the masks alone, and exception vectors have no line.
TEST_F(HardwareTest, IdtGatesAndTheirLineMasks)
{
    idt_init();
    fake::port_writes.clear();
    exceptions_install();
    EXPECT_TRUE(fake::port_writes.empty());
    EXPECT_EQ(bytes(fake::idtr, 0, 8), gate_for(exception_stubs[0]));
    EXPECT_EQ(exception_message(15), nullptr);
    fake::set_default_read(0x21, 0xFF);
    fake::set_default_read(0xA1, 0xFF);
    bool gate_ready_at_unmask = false;
    fake::on_write(
        0x21, [&](uint16_t, uint32_t) { gate_ready_at_unmask = bytes(fake::idtr, 33 * 8, 8) == gate_for(kbd_irq); });
    idt_set_gate(33, kbd_irq, false);
    idt_set_gate(47, floppy_irq_handler, false);
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x21, 0xFD), out8(0xA1, 0x7F)}));
    EXPECT_TRUE(gate_ready_at_unmask);
    fake::port_writes.clear();
    idt_set_gate(48, timer_irq, false);
    idt_set_gate(61, timer_irq, true);
    EXPECT_EQ(bytes(fake::idtr, 48 * 8, 8), gate_for(timer_irq));
    EXPECT_EQ(bytes(fake::idtr, 61 * 8, 8), gate_for(timer_irq, 0xEE));
    EXPECT_TRUE(fake::port_writes.empty());

    console_init();
    idt_set_entry(200, 0xDEADBEEF, 0x1234, 0x8F);
    EXPECT_EQ(bytes(fake::idtr, 200 * 8, 8), (Bytes{0xEF, 0xBE, 0x34, 0x12, 0x00, 0x8F, 0xAD, 0xDE}));
    const Bytes before = bytes(fake::idtr, 0, 2048);
    idt_set_entry(256, 0x12345678, 0x08, 0x8E);
    idt_set_gate(-1, isr_ignore, false);
    EXPECT_EQ(bytes(fake::idtr, 0, 2048), before);
    EXPECT_EQ(screen::text(),
              screen::showing({{1, "[KVALDBG]: The IDT Index is higher than the max entries [Index = 256]"},
                               {2, "[KVALDBG]: The IDT Index is higher than the max entries [Index = -1]"}}));
}

}  // namespace
