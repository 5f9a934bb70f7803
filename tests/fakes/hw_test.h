// Base fixture: every test starts with fresh fake hardware.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cpu/isr.h"
#include "fakes/fake_hw.h"

// One byte from the keyboard as line 1 delivers it: the 8042's status says
// a byte is waiting, the data port gives it, the interrupt's work runs.
inline void deliver_key(uint8_t code)
{
    fake::queue_reads(0x64, {0x01});
    fake::queue_reads(0x60, {code});
    kbd_irq_work();
}

// Port writes as the fake bus records them, for comparing whole sequences.
using Writes = std::vector<fake::PortAccess>;
inline fake::PortAccess out8(uint16_t port, uint32_t value)
{
    return {port, value, 8};
}

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};
