// init_kernel_memory of tests/fakes/fake_floppy.h, in a file of its own so
// that a program without the fake controller (the fuzz targets) can link it.
#include <cstring>
#include <stdexcept>

#include "drivers/dma.h"
#include "fakes/fake_floppy.h"
#include "mm/heap.h"
#include "mm/pmm.h"
#include "mm/vmm.h"

namespace fake::floppy {

void init_kernel_memory(uint32_t memory_kb)
{
    const MemoryRange map[2] = {{0, uint64_t{memory_kb} * 1024, MEMORY_RANGE_USABLE, 0}, {}};
    std::memcpy(phys(MEMORY_MAP_ADDRESS), map, sizeof map);
    pmm_init(memory_kb, 0x40000, 0x100000);  // a 256 KiB kernel at 1 MiB
    dma_buffer_alloc();
    vmm_init() && heap_init() ? void() : throw std::runtime_error("kernel memory did not come up");
}

// clang-format off
std::vector<void*> exhaust_heap()
{
    std::vector<void*> blocks;
    for (uint32_t size = 4096; size > 0; size /= 2) {
        for (void* block; (block = heap_alloc(size)) != nullptr;) { blocks.push_back(block); }
    }
    return blocks;
}
void release(const std::vector<void*>& blocks) { for (void* block : blocks) { heap_free(block); } }
// clang-format on

}  // namespace fake::floppy
