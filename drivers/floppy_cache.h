// The root-directory and FAT caches the file system reads, over the floppy
// driver: sized from the boot sector, loaded at start-up and reloaded when
// the user says the disk was changed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "drivers/floppy.h"

constexpr uint32_t CACHE_PADDING = 10;                                            // zero bytes after each cache
constexpr uint32_t ROOT_CACHE_BYTES = ROOT_BLOCKS * SECTOR_SIZE + CACHE_PADDING;  // 7178
// A FAT12 volume has at most 4084 clusters: 4086 entries of 12 bits take
// 6129 bytes, 12 blocks a FAT; two FATs and the boot sector, 25 blocks. A
// boot sector that claims a larger FAT area is no FAT12 disk's, and its
// cache would take the heap the commands need: it is refused.
constexpr uint32_t FAT12_MAX_FAT_BLOCKS = 12;
constexpr uint32_t FAT_AREA_MAX_BLOCKS = 2 * FAT12_MAX_FAT_BLOCKS + 1;

// The first sector of the disk, up to the fields the FAT cache size comes from.
struct [[gnu::packed]] BootSector {
    uint8_t jump[3];
    char oem_name[8];
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t total_sectors;
    uint8_t media;
    uint16_t sectors_per_fat;
};
static_assert(sizeof(BootSector) == 24);
static_assert(offsetof(BootSector, reserved_sectors) == 14);
static_assert(offsetof(BootSector, fat_count) == 16);
static_assert(offsetof(BootSector, sectors_per_fat) == 22);

// Puts the driver's state back to its power-on values (no drive, motor off,
// no caches), then brings the controller up and loads the root cache.
void floppy_init();
bool floppy_load_fat_cache(bool reuse);
// The disk was changed: both caches again, from the disk now in the drive.
bool floppy_refresh();
bool floppy_load_root_cache();

// ---- the caches, read-only to the file system ----
// Blocks 19-32, then 10 zero bytes; null until the first root load.
const uint8_t* floppy_root_cache();
// Blocks 0 .. reserved + FATs - 1, then 10 zero bytes; null until loaded.
const uint8_t* floppy_fat_cache();
// Blocks of the current disk held in the FAT cache; 0 while no FAT is
// loaded (never loaded, or the last load failed). Readers stay below it.
uint16_t floppy_fat_cache_blocks();
