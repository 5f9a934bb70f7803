// A fake 82077AA with drive 0 and channel 2 of the first 8237 on the fake port
// bus, serving a 1.44 MB image (READ DATA: see fake_floppy.cpp). IRQ 6 is
// raised from fake::on_relax, as the real line interrupts a wait.
// Use: fake::reset() (HardwareTest does it), attach(), set controller().image.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_hw.h"

namespace fake::floppy {

constexpr uint32_t IMAGE_BYTES = 1474560;  // 80 cylinders x 2 heads x 18 sectors x 512

struct Controller {
    std::vector<uint8_t> image = std::vector<uint8_t>(IMAGE_BYTES, 0);
    bool inserted = true;       // none: no index pulses, READ DATA never ends
    bool disk_changed = false;  // the disk-change line: set by eject/insert, cleared by a step
    uint8_t version = 0x90;     // answer to VERSION
    bool irq_on_reset = true;
    int recalibrate_failures = 0, seek_failures = 0;  // RECALIBRATEs and SEEKs that first end one cylinder off
    int read_errors = 0;                              // READ DATAs that first end in a CRC error on their first sector
    // Worn blocks, failing every read: a CRC error (corrupt bytes land) or no
    // data mark (nothing lands). Either ends READ DATA there, naming it.
    std::set<uint32_t> crc_errors, missing_data_marks;
    int reads = 0;  // READ DATA commands received
    uint8_t dor = 0x0C;
};

Controller& controller();
// Fresh controller and channel on the port bus; fake::on_relax then ticks and delivers a pending IRQ 6.
void attach();
void insert(bool inserted);  // a disk out (false) or in; either sets the disk-change line
bool motor_on();             // bit 4 of the DOR as last written

// One usable memory range of `memory_kb` from 0, then pmm_init, the DMA
// buffer (at 0x2000), vmm_init and heap_init.
void init_kernel_memory(uint32_t memory_kb = 32768);
// Every block the heap can still give, 4 KiB down to 1 byte; release() gives them back.
std::vector<void*> exhaust_heap();
void release(const std::vector<void*>& blocks);
// init_kernel_memory, reset_driver, timers, attach, `image` in the drive,
// floppy_init and the FAT cache loaded (throws std::runtime_error if not).
void start_with_disk(const std::vector<uint8_t>& image);
void reset_driver();  // floppy_init with no controller attached, its port records cleared
// `image` in the drive, then floppy_refresh as upflpy does.
bool change_disk(const std::vector<uint8_t>& image);

// ---- test disk images, made with mkfs.fat and mtools (std::runtime_error when a tool fails) ----
struct ImageEntry {
    std::string path;      // "README.TX", "APPS/DEMO.KVX"; a folder ends with '/': "APPS/"
    std::string contents;  // ignored for folders
};
// A formatted 1.44 MB FAT12 image holding `entries` in order (folders before what they hold).
std::vector<uint8_t> make_image(const std::vector<ImageEntry>& entries);
// Writes the 12-bit entry of `cluster` into both FATs of such an image.
void set_fat_entry(std::vector<uint8_t>& image, uint16_t cluster, uint16_t value);

}  // namespace fake::floppy
