// The floppy driver, DMA channel 2 and READ DATA's result phase against the fake 82077AA.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "cpu/timer.h"
#include "drivers/dma.h"
#include "drivers/fdc_result.h"
#include "drivers/floppy.h"
#include "drivers/floppy_cache.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "mm/heap.h"
#include "mm/pmm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fake::floppy::Controller;
constexpr uint16_t DOR = 0x3F2, FIFO = 0x3F5;

constexpr auto fdc = &fake::floppy::controller;
const auto bytes = [](const uint8_t* first, size_t count) { return Bytes(first, first + count); };

// Block 40 is C1 H0 R5, 58 is C1 H1 R5; cylinder 1 ends before block 72.
TEST(FdcResultTest, TheResultSaysHowManyBlocksFromTheAskedOneCameThroughIntact)
{
    // result: ST0, ST1, ST2, C, H, R, N
    // clang-format off
    const struct { const char* what; uint32_t first; uint8_t result[READ_RESULT_BYTES]; uint16_t delivered; } cases[] = {
        {"terminal count after a track", 40, {0x00, 0, 0, 1, 1, 5, 2}, 18}, {"the end of head 1", 58, {0x40, 0x80, 0, 2, 0, 1, 2}, 14},
        {"a deleted data mark names itself", 72, {0x00, 0, 0x40, 2, 0, 9, 2}, 8}, {"past the cylinder", 60, {0x00, 0, 0, 2, 0, 5, 2}, 12},
        {"more than a track", 40, {0x00, 0, 0, 2, 0, 1, 2}, 1}, {"not past the asked one", 40, {0x00, 0, 0, 1, 0, 5, 2}, 1},
        {"head 2", 40, {0x00, 0, 0, 0, 2, 10, 2}, 1}, {"sector 19", 40, {0x00, 0, 0, 1, 0, 19, 2}, 1},
        {"1024-byte sectors", 40, {0x00, 0, 0, 1, 1, 5, 3}, 0}, {"an invalid command", 40, {0x80, 0, 0, 1, 1, 5, 2}, 0},
        {"a CRC error five on", 40, {0x40, 0x20, 0x20, 1, 0, 10, 2}, 5}, {"a failure a track on", 36, {0x40, 0x20, 0x20, 1, 1, 1, 2}, 18},
        {"a failure 19 on", 36, {0x40, 0x20, 0x20, 1, 1, 2, 2}, 0}, {"end of cylinder, data error", 58, {0x40, 0x80, 0x20, 2, 0, 1, 2}, 0},
        {"a failure on the asked one", 40, {0x40, 0x20, 0x20, 1, 0, 5, 2}, 0}, {"on head 2", 40, {0x40, 1, 1, 0, 2, 10, 2}, 0},
        {"on sector 19", 40, {0x40, 1, 1, 1, 0, 19, 2}, 0}, {"a ready change", 40, {0xC0, 0, 0, 1, 1, 5, 2}, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fdc_read_outcome(c.first, c.result), c.delivered) << c.what;
    }
}

class FloppyTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::floppy::init_kernel_memory();
        fake::floppy::reset_driver();
        timers_reset_all();
        fake::floppy::attach();
        // Every byte depends on its place on the disk, so a wrong block shows.
        for (uint32_t i = 0; i < fdc().image.size(); ++i) {
            fdc().image[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        }
        set_fat_area(1, 2, 9);  // a standard 1.44 MB disk: 19 blocks
    }

    // The boot-sector fields that size the FAT area.
    static void set_fat_area(int reserved, int fats, int per_fat)
    {
        for (const auto& [at, value] :
             {std::pair{14, reserved}, {15, reserved >> 8}, {16, fats}, {22, per_fat}, {23, per_fat >> 8}}) {
            fdc().image[at] = static_cast<uint8_t>(value);
        }
    }

    static Bytes on_disk(uint32_t first_block, uint32_t blocks = 1, uint32_t padding = 0)
    {
        Bytes out = bytes(fdc().image.data() + first_block * SECTOR_SIZE, blocks * SECTOR_SIZE);
        out.resize(out.size() + padding, 0);
        return out;
    }

    // Only a drive the driver takes for available gets its motor turned on.
    static bool drive_available()
    {
        floppy_motor(true);
        const bool available = fake::floppy::motor_on();
        floppy_motor(false);
        return available;
    }

    // floppy_init and the start-up FAT load, the records cleared, the motor on.
    static void bring_up()
    {
        floppy_init();
        ASSERT_TRUE(floppy_load_fat_cache(false));
        floppy_motor(true);
        fake::port_writes.clear();
        fdc().reads = 0;
    }

    // The block as floppy_read_sector delivers it, nothing when the read
    // fails; `fresh`: whether it took a READ DATA of its own.
    static inline bool fresh = false;
    static Bytes read(uint32_t block)
    {
        const int before = fdc().reads;
        Bytes buffer(SECTOR_SIZE);
        const bool ok = floppy_read_sector(static_cast<uint16_t>(block), buffer.data());
        fresh = fdc().reads != before;
        return ok ? buffer : Bytes{};
    }
};

// A pre-82077AA controller or a reset that never interrupts is refused; seeks check where the head
// arrived, ten times at most, and leave the motor off; positions off the disk touch no port; every
// wait gives up within its bound.
TEST_F(FloppyTest, ResetRefusesAPlainOrSilentControllerSeeksTryTenTimesAndWaitsGiveUp)
{
    floppy_irq_work();
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x20, 0x20)})) << "IRQ 6 is the master's alone";
    EXPECT_TRUE(fdc_wait_irq());
    fake::port_writes.clear();
    EXPECT_FALSE(fdc_seek(2, 0) || fdc_seek(0, 80));
    for (const auto& [head, cylinder, sector] : {std::array<uint8_t, 3>{2, 0, 1}, {0, 80, 1}, {0, 0, 19}, {0, 0, 0}}) {
        EXPECT_FALSE(fdc_read_sector_chs(head, cylinder, sector));
    }
    EXPECT_TRUE(fake::port_writes.empty());
    fdc().version = 0x80;
    EXPECT_FALSE(fdc_reset());
    EXPECT_EQ(fake::writes_to(FIFO), (std::vector<uint32_t>{0x10}));
    fdc().version = 0x90;
    fdc().irq_on_reset = false;
    floppy_irq_work();  // late, from an earlier command: not this reset's
    fake::port_writes.clear();
    EXPECT_FALSE(fdc_reset());
    EXPECT_EQ(fake::writes_to(FIFO).size(), 5u) << "nothing after the reset that never interrupted";
    for (const auto& [failures, succeeds] : {std::pair{9, true}, std::pair{10, false}}) {
        fdc().seek_failures = fdc().recalibrate_failures = failures;
        fake::port_writes.clear();
        EXPECT_EQ((std::tuple{fdc_seek(0, 0), fdc_recalibrate()}), (std::tuple{succeeds, succeeds}));
        const std::vector<uint32_t> sent = fake::writes_to(FIFO);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x08), 2 * (failures + (succeeds ? 1 : 0))) << "SENSEs";
        EXPECT_EQ(fake::writes_to(DOR).back(), 0x0Cu) << "the motor is off after a recalibration";
    }
    // The status polls spin, the interrupt wait halts from tick to tick.
    fake::interrupts_on = true;
    fake::on_read(0x3F4, [](uint16_t) { return 0u; });  // RQM never comes
    fake::port_writes.clear();
    EXPECT_EQ((std::tuple{fdc_write_byte(0x10), int{fdc_read_byte()}, fake::halts, fake::writes_to(FIFO).size()}),
              (std::tuple{false, 0, 0, size_t{0}}));
    EXPECT_EQ((std::tuple{fdc_wait_irq(), fake::halts}), (std::tuple{false, 300})) << "the first wait took the flag";
}

TEST_F(FloppyTest, TheChannelReachesOnlyABufferThatHoldsATrackInOneBankAndCopiesStayInside)
{
    Bytes out(0x10000);
    std::memset(fake::phys(dma_buffer_address()), 0x5A, 0x10000);
    EXPECT_TRUE(dma_buffer_read(0x10000, 0, out.data()) && out.back() == 0x5A &&
                dma_buffer_read(0, 0x10000, out.data()));
    for (const auto& [count, offset] : {std::pair{0x10000u, 1u}, {0x10001u, 0u}, {1u, 0xFFFFFFFFu}, {16u, 0u}}) {
        EXPECT_FALSE(dma_buffer_read(count, offset, count == 16 ? nullptr : out.data())) << count << " at " << offset;
    }
    // Above the first bank the page register carries the buffer; a track across
    // 0x810000 would wrap in the 8237; with none, the controller would write at 0.
    bring_up();
    for (const uint32_t at : {0x800000u, 0x80F000u, 0u}) {
        pmm_free_frames(dma_buffer_address(), DMA_BUFFER_FRAMES);
        pmm_mark_region_used(0, at != 0 ? at : pmm_memory_size(false));
        dma_buffer_alloc();
        ASSERT_EQ(dma_buffer_address(), at);
        fake::port_writes.clear();
        EXPECT_EQ(read(100), at == 0x800000 ? on_disk(100) : Bytes{}) << at;
        EXPECT_EQ(fake::writes_to(0x81), at == 0x800000 ? std::vector<uint32_t>{0x80} : std::vector<uint32_t>{});
    }
    EXPECT_FALSE(dma_buffer_read(16, 0, out.data())) << "nothing to copy from";
}

// A failed attempt has moved the channel's address on, so each retry must
// re-arm it; a real empty drive never ends READ DATA at all.
TEST_F(FloppyTest, ReadsNeedTheMotorRetryOnARearmedChannelAndGiveUpOnAnUnreadableOrEmptyDrive)
{
    bring_up();
    // 2879, on head 1, ends at the track's end.
    EXPECT_TRUE(read(2879) == on_disk(2879) && read(2880).empty() && !floppy_read_sector(41, nullptr));
    floppy_motor(false);
    EXPECT_EQ((std::tuple{read(40).size(), fdc().reads}), (std::tuple{0u, 1})) << "refused reads never reach the FDC";
    floppy_motor(true);
    fdc().read_errors = 1;  // the first attempt moves a corrupt sector, then fails
    EXPECT_EQ((std::tuple{read(100) == on_disk(100), fdc().reads}), (std::tuple{true, 3}));
    fake::floppy::insert(false);
    fake::relax_calls = 0;
    EXPECT_TRUE(read(40).empty());
    EXPECT_LT(fake::relax_calls, 10 * (9 * 500 + 2 * 300 + 100)) << "10 attempts of 9 bytes and one interrupt wait";
    fake::floppy::insert(true);
    ASSERT_EQ(read(40), on_disk(40));
    fake::port_writes.clear();
    fdc_set_enabled(false);  // parked for restart: held in reset
    fdc_set_enabled(true);
    EXPECT_EQ(fake::writes_to(DOR), (std::vector<uint32_t>{0x00, 0x0C}));
}

// Stale bytes lie behind a transfer that stops short of 18 sectors: a block comes from the buffer only if
// the last READ DATA moved it. A worn sector later in the run stops the controller there, naming it: the
// ones before it stay in the buffer, and the bad one fails on its own.
TEST_F(FloppyTest, TheBufferServesTheBlocksTheLastTransferMovedAndABadSectorCostsOnlyItself)
{
    bring_up();
    fdc().crc_errors = {80};
    // 40-57; 58 to head 1's end; 72-79, as 80 is bad
    // clang-format off
    for (const auto& [block, took_a_read] : {std::pair{40, true}, {41, false}, {57, false}, {40, false}, {58, true}, {71, false},
                                             {72, true}, {79, false}, {81, true}, {39, true}}) {
        // clang-format on
        EXPECT_EQ(read(block), on_disk(block)) << block;
        EXPECT_EQ(fresh, took_a_read) << block;
    }
    // A bad sector on the same head, on the other head, and the track's last.
    // clang-format off
    const struct { std::set<uint32_t> Controller::*bad; uint16_t asked, bad_block; } cases[] = {
        {&Controller::crc_errors, 40, 45}, {&Controller::missing_data_marks, 86, 96}, {&Controller::crc_errors, 40, 53}};
    // clang-format on
    for (const auto& c : cases) {
        fdc().crc_errors = {};
        fdc().*c.bad = {c.bad_block};
        floppy_disk_changed();  // the buffer forgotten
        fdc().reads = 0;
        const auto good = [](uint32_t block) { return read(block) == on_disk(block); };
        EXPECT_TRUE(good(c.asked) && good(c.bad_block - 1u)) << c.bad_block;
        EXPECT_EQ((std::tuple{read(c.bad_block).size(), fdc().reads}), (std::tuple{0u, 1 + 10}))
            << c.bad_block << ": the bad sector asked for itself, ten times";
        EXPECT_TRUE(good(c.bad_block + 1u)) << c.bad_block;
        fdc().*c.bad = {};
    }
}

TEST_F(FloppyTest, WhateverMayHaveChangedTheBufferOrTheDiskSendsTheNextReadToTheController)
{
    bring_up();
    // A failed read lands its corrupt sector where block 40 was; a read timed out; the last: out and
    // back with nothing read between, which only the disk-change line tells.
    // clang-format off
    const std::function<void()> events[] = {
        [] { floppy_motor(false); },
        [] { fdc().read_errors = 10; EXPECT_TRUE(read(100).empty()); },
        [] { fake::floppy::insert(false); EXPECT_TRUE(read(100).empty()); fake::floppy::insert(true); },
        [] { fdc().seek_failures = fdc().recalibrate_failures = 10; EXPECT_FALSE(fdc_seek(0, 1) || fdc_recalibrate()); },
        [] { fdc_set_enabled(false), fdc_set_enabled(true); },  // out of reset, unconfigured until the next
        [] { EXPECT_TRUE(fdc_reset()); },
        [] { fake::floppy::insert(false), fake::floppy::insert(true); },
    };
    // clang-format on
    for (size_t i = 0; i < std::size(events); ++i) {
        ASSERT_EQ(read(40), on_disk(40)) << i;  // 40-57 in the buffer
        events[i]();
        floppy_motor(true);
        EXPECT_EQ(read(41), on_disk(41)) << i;
        EXPECT_TRUE(fresh) << i;
    }
    // A refresh reads the new disk even while the motor runs on.
    ASSERT_EQ(read(18), on_disk(18));  // 18-35, the root blocks among them
    fdc().image[19 * SECTOR_SIZE] ^= 0xFF;
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(bytes(floppy_root_cache(), SECTOR_SIZE), on_disk(19));
}

// A refresh must never write through a cache pointer that start-up left null.
TEST_F(FloppyTest, StartUpCachesRootAndFatAndAFailedStartOrRootLoadLastsUntilARefreshSucceeds)
{
    floppy_init();
    EXPECT_EQ(fake::writes_to(0x21).back() & 0x40, 0u) << "IRQ 6 is open";
    ASSERT_TRUE(floppy_load_fat_cache(false) && !fake::floppy::motor_on());
    EXPECT_EQ(bytes(floppy_root_cache(), ROOT_CACHE_BYTES), on_disk(19, ROOT_BLOCKS, CACHE_PADDING));
    EXPECT_EQ(floppy_fat_cache_blocks(), 19);
    EXPECT_EQ(bytes(floppy_fat_cache(), 19 * SECTOR_SIZE + CACHE_PADDING), on_disk(0, 19, CACHE_PADDING));
    floppy_motor(true);
    fake::floppy::insert(false);
    fdc().reads = 0;
    EXPECT_TRUE(read(19) == on_disk(19) && read(32) == on_disk(32) && fdc().reads == 0) << "root blocks from memory";
    EXPECT_TRUE(read(33).empty()) << "block 33 goes to the empty drive";
    fake::floppy::insert(true);
    fdc().version = 0x80;
    floppy_init();
    EXPECT_EQ((std::tuple{drive_available(), floppy_root_cache(), read(19).size()}), (std::tuple{false, nullptr, 0u}));
    fdc().version = 0x90;
    const std::vector<void*> hoard = fake::floppy::exhaust_heap();
    EXPECT_EQ((std::tuple{floppy_refresh(), floppy_root_cache(), drive_available(), floppy_root_from_disk()}),
              (std::tuple{false, nullptr, false, true}));
    fake::floppy::release(hoard);
    EXPECT_TRUE(floppy_refresh() && drive_available());
    fake::floppy::insert(false);
    EXPECT_EQ((std::tuple{floppy_refresh(), drive_available(), floppy_root_from_disk()}),
              (std::tuple{false, false, false}));
    fake::floppy::insert(true);
    EXPECT_TRUE(floppy_refresh());
    floppy_motor(true);
    EXPECT_EQ(read(19), on_disk(19));
}

// The cache takes the FAT area, up to the 25 blocks of a FAT12 volume; a smaller area gives the rest
// back, and one FAT12 cannot have is refused before anything is allocated.
TEST_F(FloppyTest, TheFatCacheHoldsEachDisksFatAreaUpToWhatFat12CanNeed)
{
    bring_up();
    const uint32_t standard = heap_control_block()->used_bytes;
    auto* neighbour = static_cast<uint8_t*>(heap_alloc(64));  // carved right after the FAT cache
    std::memset(neighbour, 0xA5, 64);
    set_fat_area(1, 2, 12);  // 25 blocks
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(std::pair(floppy_fat_cache_blocks(), bytes(floppy_fat_cache(), 25 * SECTOR_SIZE)),
              std::pair(uint16_t{25}, on_disk(0, 25)));
    EXPECT_EQ(bytes(neighbour, 64), Bytes(64, 0xA5)) << "a new buffer, not an overrun";
    set_fat_area(1, 2, 9);
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(heap_control_block()->used_bytes, standard + 64) << "the cache shrank back";
    heap_free(neighbour);
    const uint32_t in_use = heap_control_block()->used_blocks;
    const uint8_t* kept = floppy_fat_cache();
    // No FAT area; 26 blocks; half the disk; far beyond; a size that wraps to 19 in
    // 16 bits; an unreadable boot sector or FAT block (its buffer stays).
    // clang-format off
    for (const auto& [reserved, fats, per_fat, bad] : std::vector<std::array<int, 4>>{
             {0, 0, 9, -1}, {1, 2, 13, -1}, {1, 2, 1439, -1}, {1, 255, 0xFFFF, -1}, {19, 2, 0x8000, -1}, {1, 2, 9, 0}, {1, 2, 9, 5}}) {
        // clang-format on
        set_fat_area(reserved, fats, per_fat);
        fdc().missing_data_marks = {static_cast<uint32_t>(bad)};
        // No FAT of the old disk may stand for the new one, nor anything be allocated for it.
        EXPECT_EQ((std::tuple{floppy_load_fat_cache(true), floppy_fat_cache_blocks(), fake::floppy::motor_on(),
                              uint32_t{heap_control_block()->used_blocks}}),
                  (std::tuple{false, 0, false, in_use}))
            << reserved << " " << fats << " " << per_fat;
    }
    fdc().missing_data_marks = {};
    EXPECT_TRUE(floppy_load_fat_cache(true));
    EXPECT_EQ(std::pair(floppy_fat_cache(), floppy_fat_cache_blocks()), std::pair(kept, uint16_t{19}));
}

}  // namespace
