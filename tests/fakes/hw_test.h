// Base fixtures: every test starts with fresh fake hardware; ProcessTest
// also with the process manager up (KVALSYS in slot 0) and a clear console.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/isr.h"
#include "display/console.h"
#include "fakes/fake_hw.h"
#include "fakes/processes.h"
#include "fs/fat12.h"

// One byte from the keyboard as line 1 delivers it: the 8042's status says
// a byte is waiting, the data port gives it, the interrupt's work runs.
inline void deliver_key(uint8_t code)
{
    fake::queue_reads(0x64, {0x01}), fake::queue_reads(0x60, {code}), kbd_irq_work();
}

// A file's clusters, first to last, as the FAT of the disk in the drive links them.
inline std::vector<uint16_t> fat_chain(std::string path)
{
    std::vector<uint16_t> clusters = {fat_open(path.data()).first_cluster};
    while (fat_next_cluster(clusters.back()) < 0xFF8) {
        clusters.push_back(static_cast<uint16_t>(fat_next_cluster(clusters.back())));
    }
    return clusters;
}

// Port writes as the fake bus records them, for comparing whole sequences.
using Writes = std::vector<fake::PortAccess>;
// clang-format off
inline fake::PortAccess out8(uint16_t port, uint32_t value) { return {port, value, 8}; }
// clang-format on

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

class ProcessTest : public HardwareTest {
protected:
    void SetUp() override { HardwareTest::SetUp(), fake::processes::boot(), console_init(); }
    void TearDown() override { scheduler_set_enabled(0); }
    // The system process KVALCLI in slot 1, the applications after it, and slot `running` current.
    static void start(uint32_t running, std::initializer_list<const char*> applications = {"APP"})
    {
        ASSERT_EQ(process_add(fake::processes::record("KVALCLI", PROCESS_SYSTEM)), 0);
        for (const char* name : applications) {
            ASSERT_EQ(process_add(fake::processes::record(name)), 0);
        }
        fake::processes::run(running);
    }
};
