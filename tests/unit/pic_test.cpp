// The 8259 pair: the remap sequence, end-of-interrupt and line masks.
#include <cstdint>
#include <vector>

#include "cpu/pic.h"
#include "fakes/hw_test.h"

namespace {

using PicTest = HardwareTest;

TEST_F(PicTest, RemapWritesTheTenInitialisationBytesWithInterruptsOff)
{
    fake::interrupts_on = true;
    bool on_at_a_write = false;
    fake::on_write(0x20, [&](uint16_t, uint32_t) { on_at_a_write = on_at_a_write || fake::interrupts_on; });
    pic_remap();
    EXPECT_FALSE(on_at_a_write || fake::interrupts_on);
    // ICW1; ICW2: vectors 32 and 40; ICW3: cascade on line 2; ICW4: 8086 mode; every line masked.
    // clang-format off
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x20, 0x11), out8(0xA0, 0x11), out8(0x21, 0x20), out8(0xA1, 0x28),
        out8(0x21, 0x04), out8(0xA1, 0x02), out8(0x21, 0x01), out8(0xA1, 0x01), out8(0x21, 0xFF), out8(0xA1, 0xFF)}));
    // clang-format on
}

// Slave lines go to the slave first, then the master; masks change only the
// line's bit; lines the pair does not have are ignored.
TEST_F(PicTest, EndOfInterruptAndMasksTouchOnlyTheLinesController)
{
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
