// The root-directory and FAT caches: the root's 14 blocks, so that a lookup
// in the root costs no disk access, and the boot sector with both FATs, the
// only place the file system reads the FAT from. Both live on the kernel
// heap and come from the disk in the drive through floppy_read_sector.
#include "drivers/floppy_cache.h"

#include "drivers/floppy.h"
#include "lib/string.h"
#include "mm/heap.h"

namespace {

constexpr uint32_t BOOT_BUFFER_BYTES = SECTOR_SIZE + 1;

uint8_t* root_cache = nullptr;
uint8_t* fat_cache = nullptr;
uint16_t fat_cache_blocks = 0;
// Blocks the current fat_cache allocation holds (meaningful while it is not
// null).
uint16_t fat_cache_capacity = 0;

uint16_t fat_area_blocks(const uint8_t* boot_buffer)
{
    BootSector boot;
    mem_copy(&boot, boot_buffer, sizeof(boot));
    // 32-bit sums: a hostile sector must not wrap round into a plausible size.
    const uint32_t count = uint32_t{boot.fat_count} * boot.sectors_per_fat + boot.reserved_sectors;
    return count <= FAT_AREA_MAX_BLOCKS ? static_cast<uint16_t>(count) : 0;
}

// A buffer for exactly `blocks` FAT-area blocks: the one there is when it has
// that size, otherwise a fresh one, so that a disk with a larger FAT area
// than the last leaves no more of the heap taken than it needs.
bool fat_cache_reserve(uint16_t blocks)
{
    if (fat_cache != nullptr && blocks == fat_cache_capacity) {
        return true;
    }
    if (fat_cache != nullptr) {
        heap_free(fat_cache);
    }
    fat_cache_capacity = 0;
    fat_cache = static_cast<uint8_t*>(heap_alloc(blocks * SECTOR_SIZE + CACHE_PADDING));
    if (fat_cache == nullptr) {
        return false;
    }
    fat_cache_capacity = blocks;
    return true;
}

bool floppy_read_blocks(uint16_t first, uint16_t count, uint8_t* destination)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (!floppy_read_sector(first + i, destination + i * SECTOR_SIZE)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool floppy_load_root_cache()
{
    if (root_cache == nullptr) {
        root_cache = static_cast<uint8_t*>(heap_alloc(ROOT_CACHE_BYTES));
    }
    if (root_cache == nullptr) {
        floppy_set_available(false);
        return false;
    }
    floppy_set_available(true);
    floppy_serve_root(nullptr);  // the blocks to cache come from the disk
    mem_set(root_cache, 0, ROOT_CACHE_BYTES);
    floppy_motor(true);
    const bool loaded = floppy_read_blocks(ROOT_FIRST_BLOCK, ROOT_BLOCKS, root_cache);
    floppy_motor(false);
    floppy_serve_root(root_cache);
    if (!loaded) {
        floppy_set_available(false);
        return false;
    }
    return true;
}

// Start-up and a refresh load alike: the buffer there is reused whenever it
// has the size the disk needs.
bool floppy_load_fat_cache(bool /*reuse*/)
{
    fat_cache_blocks = 0;  // from here on the old disk's FAT no longer counts
    auto* boot = static_cast<uint8_t*>(heap_alloc(BOOT_BUFFER_BYTES));
    if (boot == nullptr) {
        return false;
    }
    mem_set(boot, 0, BOOT_BUFFER_BYTES);
    floppy_motor(true);
    const bool boot_read = floppy_read_sector(0, boot);
    const uint16_t count = boot_read ? fat_area_blocks(boot) : 0;
    heap_free(boot);
    // A count no FAT12 disk has (or none at all): not a disk of ours.
    if (count == 0 || !fat_cache_reserve(count)) {
        floppy_motor(false);
        return false;
    }
    mem_set(fat_cache, 0, fat_cache_capacity * SECTOR_SIZE + CACHE_PADDING);
    const bool loaded = floppy_read_blocks(0, count, fat_cache);
    floppy_motor(false);
    if (!loaded) {
        return false;  // the buffer stays for the next refresh; no block counts
    }
    fat_cache_blocks = count;
    return true;
}

bool floppy_refresh()
{
    floppy_disk_changed();  // the disk is a new one; so are its blocks
    return floppy_load_root_cache() && floppy_load_fat_cache(true);
}

void floppy_init()
{
    root_cache = nullptr;
    fat_cache = nullptr;
    fat_cache_blocks = 0;
    if (!floppy_controller_init()) {
        return;  // the system runs on without the floppy
    }
    // Allocates the root cache on first use; a failed allocation or load
    // leaves the drive unavailable until a refresh succeeds.
    floppy_load_root_cache();
}

const uint8_t* floppy_root_cache()
{
    return root_cache;
}

const uint8_t* floppy_fat_cache()
{
    return fat_cache;
}

uint16_t floppy_fat_cache_blocks()
{
    return fat_cache_blocks;
}
