// The frame manager, paging, the kernel heap and the kernel stack.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/dma.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"
#include "lib/physmem.h"
#include "mm/heap.h"
#include "mm/pmm.h"
#include "mm/stack.h"
#include "mm/vmm.h"

namespace {

using Words = std::vector<uint32_t>;
constexpr uint64_t FOUR_GIB = 0x100000000;
// 16 MiB as PC firmware reports it; 159 low frames and 3840 from 1 MiB are
// freed, the kernel and bitmap (33 frames), the set-aside frame and the 16
// DMA frames taken again.
const std::vector<MemoryRange> PC_MAP = {
    {0, 0x9FC00, 1, 1}, {0x9FC00, 0x400, 2, 1}, {0xF0000, 0x10000, 2, 1}, {0x100000, 0xF00000, 1, 1}};
constexpr uint32_t STANDARD_USED = 4096 - 159 - 3840 + 33 + 1 + 16;

void boot(const std::vector<MemoryRange>& map, uint32_t memory_kb = 16384, uint32_t kernel_size = 0x20000)
{
    fake::reset();
    std::memcpy(fake::phys(MEMORY_MAP_ADDRESS), map.data(), map.size() * sizeof(MemoryRange));
    pmm_init(memory_kb, kernel_size, 0x100000);
    dma_buffer_alloc();
}

// clang-format off
// '#' for each frame marked used, '.' for each free one.
std::string states(std::initializer_list<uint32_t> frames) { std::string out; for (uint32_t f : frames) { out += pmm_frame_used(f) ? '#' : '.'; } return out; }
// clang-format on

// Frame 0 stays used (address 0 is the failure result); a second release counts nothing; a region frees
// only the frames wholly inside it. Frames from 2 GiB cannot be mapped; 4 GiB would wrap memory_kb x 1024.
TEST(Pmm, LayoutFiguresTheMemoryMapWalkAndReleasesOfFramesInUse)
{
    boot(PC_MAP);
    // Frame 0, the set-aside frame 1, DMA 2-17, the hole below 1 MiB, the kernel and bitmap.
    EXPECT_EQ(states({0, 1, 2, 17, 18, 0x9E, 0x9F, 0xA0, 0xFF, 0x100, 0x120, 0x121, 0xFFF}), "####..#####..");
    EXPECT_EQ((Words{pmm_bitmap_address(), uint32_t(pmm_first_free()), pmm_used_size(true), pmm_free_size(false)}),
              (Words{0x120000, 18, STANDARD_USED, (16384 - STANDARD_USED * 4) * 1024}));
    const uint32_t pair = pmm_alloc_frames(2);
    pmm_free_frames(pair, 2), pmm_free_frames(pair, 2), pmm_free_frame(0x10);
    EXPECT_TRUE(pmm_frame_used(0) && pmm_used_size(true) == STANDARD_USED);
    // Usable 0x200800-0x2027FF holds one whole frame; less than a frame frees nothing.
    pmm_mark_region_used(0x200000, 0x10000), pmm_mark_region_free(0x200800, 0x2000),
        pmm_mark_region_free(0x205000, 4095);
    EXPECT_EQ(states({0x200, 0x201, 0x202, 0x205}), "#.##");
    // The bitmap's last word (4100 frames: 129 words) spills into a frame of its own.
    boot(PC_MAP, 16400, 0x20E00);
    EXPECT_EQ(states({0x120, 0x121, 0x122}), "##.");
    // The table ends at a zero base after entry 0 or after twenty entries; nothing
    // above 4 GiB is freed, and a length of 4 GiB (low word 0) is not truncated to nothing.
    boot({{0, 0x9FC00, 1, 1}, {0x100000, 0x700000, 1, 1}, {0, 0, 0, 0}, {0x800000, 0x100000, 1, 1}});
    EXPECT_EQ(states({0x7FF, 0x800}), ".#");
    std::vector<MemoryRange> long_map = {{0, 0x9FC00, 1, 1}};
    for (uint32_t i = 0; i < MEMORY_MAP_MAX_ENTRIES; ++i) {
        long_map.push_back({0x100000 + i * 0x10000, 0x10000, 1, 1});
    }
    boot(long_map);
    EXPECT_EQ(states({0x22F, 0x230}), ".#");
    boot({PC_MAP[0], PC_MAP[1], PC_MAP[2], PC_MAP[3], {FOUR_GIB + 0xA0000, 0x60000, 1, 1}});
    EXPECT_EQ(pmm_used_size(true), STANDARD_USED);
    boot({{0, 0x9FC00, 1, 1}, {0x100000, FOUR_GIB, 1, 1}});
    EXPECT_EQ(pmm_used_size(true), STANDARD_USED);
    for (uint32_t memory_kb : {0xFFFFFFFFu, 3072000u}) {
        boot({{0, 0x9FC00, 1, 1}, {0x100000, 0xBFF00000, 1, 1}, {FOUR_GIB, FOUR_GIB, 1, 1}}, memory_kb);
        EXPECT_EQ((Words{pmm_memory_size(false), pmm_free_size(false) + pmm_used_size(false), pmm_memory_kb(),
                         pmm_used_kb(), pmm_free_kb() + pmm_used_kb()}),
                  (Words{0x80000000, 0x80000000, memory_kb, pmm_used_size(true) * 4, memory_kb}));
        const uint32_t run = pmm_alloc_frames(0x7E000);
        EXPECT_LE(run + 0x7E000ull * 4096, 0x80000000ull);
    }
}

constexpr uint32_t SPARE = 0xD1000000;  // a region nothing else maps
constexpr uint32_t PAGE = 4096;

class MemoryTest : public HardwareTest {
protected:
    void SetUp() override { HardwareTest::SetUp(), console_init(), fake::floppy::init_kernel_memory(16384); }
    // clang-format off
    static uint32_t entry(uint32_t table, uint32_t index) { return reinterpret_cast<uint32_t*>(fake::phys(table))[index]; }
    static uint32_t page_entry(uint32_t directory, uint32_t virt) { return entry(entry(directory, virt >> 22) & PAGE_FRAME_MASK, (virt >> 12) & 0x3FF); }
    static uint32_t kernel() { return vmm_kernel_directory(); }
    // clang-format on
};

// Page 0 and the kernel stack's guard page are left out of the kernel directory. A failed range leaves
// nothing behind; unmapping flushes only the loaded directory.
TEST_F(MemoryTest, TheKernelDirectoryMappingAndUnmapping)
{
    EXPECT_THROW(fake::translate(0xFFF), fake::PageFault) << "page 0: a null pointer faults";
    EXPECT_THROW(fake::translate(0x400000), fake::PageFault);
    EXPECT_EQ(fake::translate(0xC00FEFFF), 0x1FEFFFu);
    EXPECT_THROW(fake::translate(0xC00FF000), fake::PageFault) << "the kernel stack's guard page";
    const uint32_t a = pmm_alloc_frame();
    ASSERT_TRUE(vmm_map_page(a, SPARE + 2 * PAGE, false, true, kernel()));
    const uint32_t k = kernel();
    for (const auto& [phys, virt, directory] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {a, SPARE + 2 * PAGE, k}, {0, SPARE, k}, {a, 0, k}, {a, SPARE, k + 8}, {0x80000000, SPARE, k}}) {
        EXPECT_FALSE(vmm_map_page(phys, virt, false, true, directory)) << phys << " " << virt << " " << directory;
    }
    // An unaligned address's low bits do not land among the flags.
    ASSERT_TRUE(vmm_map_page(0x7FFFFABC, 0xC0400000, false, false, kernel()));
    EXPECT_EQ(page_entry(kernel(), 0xC0400000), 0x7FFFF000u | PAGE_PRESENT);
    EXPECT_EQ(page_entry(kernel(), 0xC0000000), 0x100000u | PAGE_PRESENT | PAGE_WRITABLE);

    const uint32_t used = pmm_used_size(true);
    fake::invalidated_pages.clear();
    EXPECT_FALSE(vmm_map_range(0x300000, SPARE, false, true, 3, kernel()));
    EXPECT_EQ(vmm_alloc_map(SPARE, 3, false, kernel()), VMM_MAPPING_FAILED);
    EXPECT_EQ(vmm_alloc_map(SPARE, 0, false, kernel()), VMM_BAD_ARGUMENT);
    EXPECT_EQ(vmm_alloc_map(SPARE, pmm_free_size(true) + 1, false, kernel()), VMM_OUT_OF_MEMORY);
    EXPECT_EQ(pmm_used_size(true), used);
    EXPECT_THROW(fake::translate(SPARE + PAGE), fake::PageFault);
    EXPECT_TRUE(vmm_unmap_page(SPARE + 2 * PAGE, kernel()));
    EXPECT_FALSE(vmm_unmap_page(SPARE + 2 * PAGE, kernel()));
    EXPECT_FALSE(vmm_unmap_page(0xE0000000, kernel()));  // no table there
    EXPECT_EQ(pmm_used_size(true), used - 1);
    EXPECT_EQ(fake::invalidated_pages, (Words{SPARE + PAGE, SPARE, SPARE + PAGE, SPARE, SPARE + 2 * PAGE}));
    ASSERT_EQ(vmm_alloc_map(SPARE, 3, false, kernel()), VMM_OK);
    EXPECT_EQ((std::vector{vmm_unmap_free(SPARE, 3, kernel()), vmm_unmap_free(SPARE, 3, kernel()),
                           vmm_unmap_free(0, 1, kernel()), vmm_unmap_free(SPARE, 1, 0)}),
              (std::vector<int32_t>{VMM_OK, VMM_MAPPING_FAILED, VMM_BAD_ARGUMENT, VMM_BAD_ARGUMENT}));
    EXPECT_EQ(pmm_used_size(true), used - 1);
}

// clang-format off
HeapControl& control() { return *heap_control_block(); }
void* at(uint32_t address) { return virt_ptr(address); }
// The size of the block that starts at `start`, and the counters.
uint32_t size_at(uint32_t start)
{
    for (uint32_t i = 0; i < control().record_count; ++i) {
        if (heap_record(i)->removed == 0 && heap_record(i)->start == start) { return heap_record(i)->size; }
    }
    return 0;
}
Words counters()
{
    const HeapControl& c = control();
    return {c.free_blocks, c.used_blocks, c.removed_records, c.free_bytes, c.used_bytes, c.record_count};
}
// clang-format on

// A near fit (15 bytes over or less) beats carving; touching free blocks merge when nothing fits. A
// failed split keeps its record; a broken record stops the kernel with a heap fault.
TEST_F(MemoryTest, HeapCarvesNearFitsMergesGivesEverythingBackAndRefusesOrFaults)
{
    EXPECT_EQ((std::vector<void*>{heap_alloc(100), heap_alloc(1)}),
              (std::vector<void*>{at(0xD0000000), at(0xD0000065)}));
    heap_free(at(0xD0000000));
    EXPECT_EQ(heap_alloc(85), at(0xD0000000));  // 100 - 85 = 15: handed out whole
    EXPECT_EQ(size_at(0xD0000000), 100u);
    heap_free(at(0xD0000000));
    EXPECT_EQ(heap_alloc(84), at(0xD0000076));  // 100 - 84 = 16: carved from record 0
    EXPECT_EQ(heap_alloc(0), nullptr);
    EXPECT_EQ(counters(), (Words{2, 2, 0, 204700, 100, 4}));

    SetUp(), fake::interrupts_on = true;
    void* a = heap_alloc(100);
    void* b = heap_alloc(100);
    std::vector<void*> blocks = {heap_alloc(100)};
    const Words before = counters();
    heap_free(at(0xD0000001)), heap_free(nullptr);
    EXPECT_EQ(counters(), before);
    EXPECT_TRUE(fake::interrupts_on) << "the interrupt state is put back";
    const std::vector<void*> rest = fake::floppy::exhaust_heap();
    blocks.insert(blocks.end(), rest.begin(), rest.end());
    heap_free(a), heap_free(b), heap_free(blocks[0]), heap_free(blocks[0]);
    EXPECT_EQ(heap_alloc(201), a);  // a (100) + the byte between + b (100)
    EXPECT_EQ(control().removed_records, 1u) << "merging stops once the block holds the request";
    EXPECT_EQ(size_at(0xD00000CA), 100u);
    blocks.push_back(a);
    fake::floppy::release(blocks);
    EXPECT_EQ(heap_alloc(HEAP_SIZE), at(HEAP_START));
    heap_free(at(HEAP_START));
    const uint32_t slots = control().record_count;
    EXPECT_TRUE(heap_alloc(100) != nullptr && control().record_count == slots) << "removed slots are reused";

    SetUp(), heap_alloc(100);
    const HeapBlockRecord record_0 = *heap_record(0);
    control().record_count = HEAP_MAX_RECORDS;
    EXPECT_EQ(heap_split(0, 50), -1);
    EXPECT_EQ(heap_alloc(50), nullptr);
    control().record_count = 2;
    EXPECT_EQ(heap_split(-1, 16) + heap_split(2, 16) + heap_split(1, 16) + heap_split(0, 204699), -4);
    EXPECT_EQ(std::memcmp(&record_0, heap_record(0), sizeof record_0), 0);
    // Record 0 says 204700 bytes, one more than lies before the heap's end.
    EXPECT_EQ((std::vector<void*>{heap_alloc(204700), heap_alloc(204699), heap_alloc(1)}),
              (std::vector<void*>{nullptr, at(0xD0000065), nullptr}));

    SetUp();
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"Not Enough Heap Memory", [] { heap_insert_record(HEAP_SIZE + 1, HEAP_START, HEAP_START + 16, 1, 0); }},
        {"Block Can't Fit", [] { heap_insert_record(16, HEAP_START - 16, HEAP_START, 1, 0); }},
        {"Block Can't Fit", [] { heap_insert_record(16, HEAP_END - 8, HEAP_END + 8, 1, 0); }},
        {"Block Can't Fit 0x1", [] { heap_insert_record(16, HEAP_START, HEAP_END, 1, 0); }},
        {"ID error", [] { heap_remove_record(1); }},
        {"ID error", [] { heap_remove_record(-1); }},
        {"Main Block Fault", [] { heap_remove_record(0); }}};
    for (const auto& [message, operation] : faults) {
        EXPECT_THROW(operation(), fake::Halted) << message;
        EXPECT_EQ(screen::line(16), std::string("[KVAL] : Fatal Error : Kernel Heap Fault {") + message + "}");
    }
}

// Each step of heap_init that can fail: every frame taken, then just enough given back.
TEST_F(MemoryTest, AFailedHeapInitGivesBackEveryFrameAndMapping)
{
    enum Failure { NO_CONTROL_FRAME, NO_HEAP_FRAMES, HEAP_PAGE_TAKEN, NO_RECORD_FRAMES };
    for (const Failure failure : {NO_CONTROL_FRAME, NO_HEAP_FRAMES, HEAP_PAGE_TAKEN, NO_RECORD_FRAMES}) {
        SetUp();
        ASSERT_TRUE(vmm_init());
        Words low, high;
        // clang-format off
        for (uint32_t frame; (frame = pmm_alloc_frames_below(1, LOW_MEMORY_END)) != 0;) { low.push_back(frame); }
        for (uint32_t frame; (frame = pmm_alloc_frame()) != 0;) { high.push_back(frame); }
        // clang-format on
        // The control frame, then the heap's table; few heap frames, or all.
        const size_t low_back[] = {0, 1, low.size(), 2}, high_back[] = {0, 1, high.size(), high.size()};
        std::for_each(low.begin(), low.begin() + low_back[failure], pmm_free_frame);
        std::for_each(high.begin(), high.begin() + high_back[failure], pmm_free_frame);
        if (failure == HEAP_PAGE_TAKEN) {
            ASSERT_TRUE(vmm_map_page(pmm_alloc_frame(), HEAP_END - PAGE, false, true, vmm_current_directory()));
        }
        const uint32_t used = pmm_used_size(true);
        EXPECT_FALSE(heap_init()) << failure;
        // Unmapping never releases a page table: the heap's own stays in the directory.
        EXPECT_EQ(pmm_used_size(true), used + (failure == NO_RECORD_FRAMES ? 1 : 0)) << failure;
        EXPECT_THROW(virt_ptr(HEAP_START), fake::PageFault) << failure;
        EXPECT_EQ(heap_alloc(16), nullptr) << failure;
    }
}

// A directory in use is never freed; a request larger than the heap cannot wrap its size sums; paging
// structures come only from the one-to-one first 4 MiB, where the kernel reaches them by physical address.
// The kernel stack gets its pages only where they hold the fixed top and nothing is mapped yet.
TEST_F(MemoryTest, InUseDirectoriesHugeRequestsAndHighPagingFramesAreRefusedAndTheKernelStackMoves)
{
    const uint32_t process = vmm_alloc_paging_frames(DIRECTORY_FRAMES);
    ASSERT_TRUE(process != 0 && vmm_copy_mappings(process, kernel()));
    EXPECT_FALSE(vmm_free_directory(kernel(), DIRECTORY_FRAMES));
    vmm_switch_directory(process);
    EXPECT_FALSE(vmm_free_directory(process, DIRECTORY_FRAMES)) << "the loaded directory";
    vmm_switch_directory(kernel());
    EXPECT_TRUE(vmm_free_directory(process, DIRECTORY_FRAMES));
    EXPECT_TRUE(heap_alloc(HEAP_SIZE + 1) == nullptr && heap_alloc(0xFFFFFFFF) == nullptr);
    EXPECT_LT(reinterpret_cast<const uint8_t*>(heap_control_block()) - fake::phys(0), LOW_MEMORY_END);
    EXPECT_FALSE(vmm_copy_mappings(0x800000, kernel())) << "a directory above 4 MiB, with low frames left";
    while (pmm_alloc_frames_below(1, LOW_MEMORY_END) != 0) {
    }
    const uint32_t high = pmm_alloc_frames(DIRECTORY_FRAMES);
    ASSERT_GE(high, LOW_MEMORY_END);
    EXPECT_EQ(vmm_alloc_paging_frames(1), 0u);
    vmm_switch_directory(high);
    EXPECT_EQ(vmm_current_directory(), kernel());

    SetUp();
    const uint32_t used = pmm_used_size(true);
    EXPECT_FALSE(stack_init(0, 2) || stack_init(KERNEL_STACK_BASE, 0) || stack_init(KERNEL_STACK_BASE, 1) ||
                 stack_init(0xC0102000, 2));
    ASSERT_TRUE(vmm_map_page(pmm_alloc_frame(), 0xC0101000, false, true, kernel()));
    EXPECT_FALSE(stack_init(KERNEL_STACK_BASE, KERNEL_STACK_PAGES));
    EXPECT_EQ(pmm_used_size(true), used + 1);
    ASSERT_TRUE(vmm_unmap_page(0xC0101000, kernel()));
    fake::stack_pointer = 0x8F800;  // the loader's stack, whose active frames are copied
    ASSERT_TRUE(stack_init(KERNEL_STACK_BASE, KERNEL_STACK_PAGES));
    EXPECT_NO_THROW(virt_ptr(0xC0100000));
    EXPECT_THROW(virt_ptr(0xC0102000), fake::PageFault);
}

}  // namespace
