// The descriptor tables, the double-fault task's re-arming, the line masks of a gate, and the 8259 pair:
// the remap sequence, end-of-interrupt and line masks.
#include <cstring>
#include <vector>

#include "cpu/fatal.h"
#include "cpu/gdt.h"
#include "cpu/idt.h"
#include "cpu/pic.h"
#include "cpu/tss.h"
#include "fakes/hw_test.h"
#include "lib/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes at `offset` of the table whose register the processor was given.
// clang-format off
uint8_t* at(const Bytes& table_register, uint32_t offset) { uint32_t base; std::memcpy(&base, &table_register[2], 4); return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base + offset)); }
Bytes bytes(const Bytes& table_register, uint32_t offset, uint32_t count) { return {at(table_register, offset), at(table_register, offset + count)}; }
// clang-format on
// Word `offset` of the TSS in GDT slot `index`: 0 the link, 28 CR3, 32 EIP, 56 ESP.
uint32_t& tss_word(int index, int offset)
{
    const uint8_t* s = at(fake::gdtr, index * 8);
    return *reinterpret_cast<uint32_t*>(s[2] | s[3] << 8 | s[4] << 16 | uintptr_t{s[7]} << 24 | offset);
}

// A double fault leaves the task busy, linked, EIP and ESP moved on; re-arming
// twice must work (LTR faults on a busy descriptor).
TEST_F(HardwareTest, TheDoubleFaultTaskIsReArmedAndTableIndicesAreChecked)
{
    gdt_init();
    const uint32_t stack_top = tss_word(4, 56);
    at(fake::gdtr, 4 * 8 + 5)[0] = 0x8B;
    fake::task_register = 0x20;
    tss_word(4, 0) = 0x18, tss_word(4, 32) = 0xDEAD, tss_word(4, 56) = 0xBEEF;
    fake::cr0 = 0x80000011 | CR0_TS, fake::cr3 = 0x9C000;
    tss_rearm(), tss_rearm();
    EXPECT_EQ((std::vector<uint32_t>{fake::task_register, at(fake::gdtr, 3 * 8 + 5)[0], at(fake::gdtr, 4 * 8 + 5)[0],
                                     tss_word(4, 0), tss_word(4, 28), tss_word(4, 32), tss_word(4, 56), fake::cr0}),
              (std::vector<uint32_t>{0x18, 0x8B, 0x89, 0, 0x9C000,
                                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&double_fault_entry)), stack_top,
                                     0x80000011}));

    // Limit bits above 19 do not exist in a descriptor; only the flags' high nibble is taken.
    gdt_set_entry(5, 0x12345678, 0xFFFABCDE, 0x92, 0x4F);
    EXPECT_EQ(bytes(fake::gdtr, 40, 8), (Bytes{0xDE, 0xBC, 0x78, 0x56, 0x34, 0x92, 0x4A, 0x12}));
    idt_init();
    const Bytes gdt = bytes(fake::gdtr, 0, 48), idt = bytes(fake::idtr, 0, 2048);
    gdt_set_entry(6, 0xFFFFFFFF, 0xFFFFF, 0x9A, 0xCF), gdt_set_entry(-1, 0xFFFFFFFF, 0xFFFFF, 0x9A, 0xCF);
    idt_set_entry(256, 0x12345678, 0x08, 0x8E), idt_set_gate(-1, isr_ignore, false);
    EXPECT_TRUE(bytes(fake::gdtr, 0, 48) == gdt && bytes(fake::idtr, 0, 2048) == idt);
}

// The 8 bytes of a gate with selector 0x08.
Bytes gate_for(void (*handler)(), uint8_t type = 0x8E)
{
    const auto o = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler));
    return {uint8_t(o), uint8_t(o >> 8), 0x08, 0, 0, type, uint8_t(o >> 16), uint8_t(o >> 24)};
}

// A line is unmasked only once its gate is complete.
TEST_F(HardwareTest, IdtGatesAndTheirLineMasks)
{
    idt_init(), fake::port_writes.clear(), exceptions_install();
    EXPECT_EQ(bytes(fake::idtr, 0, 8), gate_for(exception_stubs[0]));
    fake::set_default_read(0x21, 0xFF), fake::set_default_read(0xA1, 0xFF);
    bool ready = false;
    Bytes gate = gate_for(kbd_irq);
    fake::on_write(0x21, [&](uint16_t, uint32_t) { ready = bytes(fake::idtr, 33 * 8, 8) == gate; });
    idt_set_gate(33, kbd_irq, false), idt_set_gate(47, floppy_irq_handler, false);
    idt_set_gate(48, timer_irq, false), idt_set_gate(61, timer_irq, true);
    EXPECT_TRUE(fake::port_writes == (Writes{out8(0x21, 0xFD), out8(0xA1, 0x7F)}) && ready);
    EXPECT_EQ(bytes(fake::idtr, 61 * 8, 8), gate_for(timer_irq, 0xEE));
    ready = false, gate = gate_for(isr_irq_master_default);  // back to the default, whole before the line opens too
    idt_set_default_gate(33);
    EXPECT_TRUE(ready);
}

// The remap writes its ten initialisation bytes with interrupts off. Slave lines go to the slave first,
// then the master; masks change only the line's bit; lines the pair does not have are ignored.
TEST_F(HardwareTest, PicRemapEndOfInterruptAndMasksTouchOnlyTheLinesController)
{
    fake::interrupts_on = true;
    bool on_at_a_write = false;
    fake::on_write(0x20, [&](uint16_t, uint32_t) { on_at_a_write = on_at_a_write || fake::interrupts_on; });
    pic_remap();
    EXPECT_FALSE(on_at_a_write || fake::interrupts_on);
    EXPECT_EQ(fake::port_writes.size(), 10u) << "ICW1 to ICW4 to each controller, then every line masked";
    for (int32_t line : {9, 8, 15, 1, 7, 0, 16, 1000, -1}) {
        fake::port_writes.clear();
        pic_send_eoi(line);
        EXPECT_EQ(fake::port_writes, line < 0 || line > 15 ? Writes{}
                                     : line >= 8           ? (Writes{out8(0xA0, 0x20), out8(0x20, 0x20)})
                                                           : Writes{out8(0x20, 0x20)})
            << line;
    }
    fake::port_writes.clear();
    fake::queue_reads(0x21, {0xFF, 0x00});
    fake::queue_reads(0xA1, {0xFF, 0x5A, 0xFF});
    for (const auto& [line, unmask] :
         {std::pair{1, true}, {3, false}, {10, true}, {15, false}, {8, true}, {16, true}, {16, false}, {200, true}}) {
        unmask ? pic_unmask_irq(static_cast<uint8_t>(line)) : pic_mask_irq(static_cast<uint8_t>(line));
    }
    EXPECT_EQ(fake::port_writes,
              (Writes{out8(0x21, 0xFD), out8(0x21, 0x08), out8(0xA1, 0xFB), out8(0xA1, 0xDA), out8(0xA1, 0xFE)}));
}

}  // namespace
