// Drive A: 1.44 MB floppy through the 82077AA-class controller, DMA channel 2
// and IRQ 6. The root-directory and FAT caches over it: floppy_cache.h.
#pragma once

#include <stdint.h>

#include "drivers/floppy_geometry.h"

constexpr uint32_t ROOT_FIRST_BLOCK = 19;
constexpr uint32_t ROOT_LAST_BLOCK = 32;
constexpr uint32_t ROOT_BLOCKS = ROOT_LAST_BLOCK - ROOT_FIRST_BLOCK + 1;

// A sector's place on the disk, as the controller addresses it.
struct ChsAddress {
    uint8_t head;      // 0-1
    uint8_t cylinder;  // 0-79
    uint8_t sector;    // 1-18
};

// Reads logical block 0-2879; needs the motor on (floppy_motor). A block the
// last READ DATA already moved (the rest of its cylinder, up to 18 sectors)
// is copied from the DMA buffer while the motor stays on.
bool floppy_read_sector(uint16_t block, uint8_t* buffer);
void floppy_motor(bool on);
bool fdc_seek(uint8_t head, uint8_t cylinder);
void fdc_set_enabled(bool enabled);

// ---- for the caches (floppy_cache.cpp) ----
// Puts the controller's state back to its power-on values (no drive, motor
// off, root blocks from the disk), opens IRQ 6 and brings the controller up.
// True when it passed fdc_reset: the drive is then available.
bool floppy_controller_init();
// Whether floppy_motor may turn the motor on; the caches take the drive
// away when the disk in it cannot be read.
void floppy_set_available(bool available);
// From now on blocks 19-32 are copied from `blocks` (the 14 in order) without
// a disk access; null sends them to the disk again.
void floppy_serve_root(const uint8_t* blocks);
// The disk in the drive may be another one: nothing read before is served
// from the DMA buffer again.
void floppy_disk_changed();

// ---- the driver's state, read-only ----
bool floppy_root_from_disk();       // blocks 19-32 come from the disk, not the root cache
ChsAddress floppy_last_position();  // the last position lba_to_chs computed

// ---- the driver's inner steps (start-up and the tests use them) ----

bool fdc_write_byte(uint8_t value);
uint8_t fdc_read_byte();
bool fdc_wait_irq();
ChsAddress lba_to_chs(uint16_t block);
bool fdc_recalibrate();
bool fdc_reset();
bool fdc_read_sector_chs(uint8_t head, uint8_t cylinder, uint8_t sector);
