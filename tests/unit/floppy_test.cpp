// The floppy driver, DMA channel 2 and READ DATA's result phase against the
// fake 82077AA: byte sequences, reads and read-ahead, the root and FAT
// caches, and the bounds that keep a silent or missing drive from hanging.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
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
constexpr uint16_t DOR = 0x3F2, FIFO = 0x3F5, CCR = 0x3F7;

Controller& fdc()
{
    return fake::floppy::controller();
}

Bytes bytes(const uint8_t* first, size_t count)
{
    return {first, first + count};
}

// The writes to the given ports, in order, as port << 8 | value.
std::vector<uint32_t> writes_to(std::initializer_list<uint16_t> ports)
{
    std::vector<uint32_t> out;
    for (const auto& w : fake::port_writes) {
        if (std::find(ports.begin(), ports.end(), w.port) != ports.end()) {
            out.push_back(uint32_t{w.port} << 8 | w.value);
        }
    }
    return out;
}

// Block 40 is C1 H0 R5, 58 is C1 H1 R5; cylinder 1 ends before block 72.
TEST(FdcResultTest, TheResultSaysHowManyBlocksFromTheAskedOneCameThroughIntact)
{
    const struct {
        const char* what;
        uint32_t first;
        uint8_t result[READ_RESULT_BYTES];  // ST0, ST1, ST2, C, H, R, N
        uint16_t delivered;
    } cases[] = {
        {"terminal count after a track", 40, {0x00, 0, 0, 1, 1, 5, 2}, 18},
        {"the end of head 1", 58, {0x40, 0x80, 0, 2, 0, 1, 2}, 14},
        {"a deleted data mark names itself", 72, {0x00, 0, 0x40, 2, 0, 9, 2}, 8},
        {"past the cylinder: cut at its end", 60, {0x00, 0, 0, 2, 0, 5, 2}, 12},
        {"more than a track", 40, {0x00, 0, 0, 2, 0, 1, 2}, 1},
        {"not past the asked one", 40, {0x00, 0, 0, 1, 0, 5, 2}, 1},
        {"head 2", 40, {0x00, 0, 0, 0, 2, 10, 2}, 1},
        {"sector 0", 40, {0x00, 0, 0, 1, 0, 0, 2}, 1},
        {"sector 19", 40, {0x00, 0, 0, 1, 0, 19, 2}, 1},
        {"1024-byte sectors: not this disk", 40, {0x00, 0, 0, 1, 1, 5, 3}, 0},
        {"a CRC error five on", 40, {0x40, 0x20, 0x20, 1, 0, 10, 2}, 5},
        {"a failure a track on", 36, {0x40, 0x20, 0x20, 1, 1, 1, 2}, 18},
        {"a failure 19 on", 36, {0x40, 0x20, 0x20, 1, 1, 2, 2}, 0},
        {"end of cylinder with a data error", 58, {0x40, 0x80, 0x20, 2, 0, 1, 2}, 0},
        {"a failure on the asked one", 40, {0x40, 0x20, 0x20, 1, 0, 5, 2}, 0},
        {"a failure on head 2", 40, {0x40, 0x01, 0x01, 0, 2, 10, 2}, 0},
        {"a failure on sector 0", 40, {0x40, 0x01, 0x01, 1, 0, 0, 2}, 0},
        {"a failure on sector 19", 40, {0x40, 0x01, 0x01, 1, 0, 19, 2}, 0},
        {"an invalid command", 40, {0x80, 0, 0, 1, 1, 5, 2}, 0},
        {"a ready change", 40, {0xC0, 0, 0, 1, 1, 5, 2}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fdc_read_outcome(c.first, c.result), c.delivered) << c.what;
    }
    for (const auto& [block, head, cylinder, sector] : std::vector<std::array<int, 4>>{
             {0, 0, 0, 1}, {17, 0, 0, 18}, {18, 1, 0, 1}, {36, 0, 1, 1}, {2879, 1, 79, 18}}) {
        const ChsAddress at = lba_to_chs(static_cast<uint16_t>(block));
        EXPECT_EQ((std::array<int, 3>{at.head, at.cylinder, at.sector}), (std::array<int, 3>{head, cylinder, sector}));
        EXPECT_EQ(floppy_last_position().sector, sector) << "the last position is kept";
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

    // The boot-sector fields that size the FAT cache.
    static void set_fat_area(uint16_t reserved, uint8_t fats, uint16_t sectors_per_fat)
    {
        const uint8_t fields[][2] = {{14, uint8_t(reserved)},
                                     {15, uint8_t(reserved >> 8)},
                                     {16, fats},
                                     {22, uint8_t(sectors_per_fat)},
                                     {23, uint8_t(sectors_per_fat >> 8)}};
        for (const auto& [at, value] : fields) {
            fdc().image[at] = value;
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
        forget_records();
    }

    // The DMA buffer where lowest-first allocation puts it once every frame
    // below `at` is taken; 0 takes every frame, so there is no buffer.
    static void place_dma_buffer(uint32_t at)
    {
        pmm_free_frames(dma_buffer_address(), DMA_BUFFER_FRAMES);
        pmm_mark_region_used(0, at != 0 ? at : pmm_memory_size(false));
        dma_buffer_alloc();
        ASSERT_EQ(dma_buffer_address(), at);
    }

    static void forget_records()
    {
        fake::port_writes.clear();
        fdc().reads = 0;
    }

    // The block as floppy_read_sector delivers it; nothing when the read fails.
    static Bytes read(uint32_t block)
    {
        Bytes buffer(SECTOR_SIZE);
        return floppy_read_sector(static_cast<uint16_t>(block), buffer.data()) ? buffer : Bytes{};
    }
};

// ---- the controller's byte sequences and bounded waits ----

TEST_F(FloppyTest, ResetSendsTheManualsSequenceAndRefusesAPlainOrSilentController)
{
    ASSERT_TRUE(fdc_reset());
    EXPECT_EQ(writes_to({DOR, FIFO, CCR}), (std::vector<uint32_t>{
                                               0x3F510,                                      // VERSION
                                               0x3F513, 0x3F500, 0x3F547, 0x3F500,           // CONFIGURE
                                               0x3F200, 0x3F20C,                             // reset pulse
                                               0x3F508, 0x3F508, 0x3F508, 0x3F508,           // a SENSE per drive
                                               0x3F513, 0x3F500, 0x3F547, 0x3F500,           // CONFIGURE again
                                               0x3F700,                                      // 500 kbit/s
                                               0x3F503, 0x3F530, 0x3F520,                    // SPECIFY
                                               0x3F21C, 0x3F507, 0x3F500, 0x3F508, 0x3F20C,  // RECALIBRATE
                                           }));
    EXPECT_EQ(fdc().resets, 1);
    EXPECT_EQ(fdc().protocol_errors, 0) << "every result byte was read, none invented";
    EXPECT_TRUE(read(40).empty()) << "recalibration leaves the motor flag alone";

    fdc().version = 0x80;  // a plain NEC 765
    fake::port_writes.clear();
    EXPECT_FALSE(fdc_reset());
    EXPECT_EQ(fake::writes_to(FIFO), (std::vector<uint32_t>{0x10}));
    fdc().version = 0x90;
    fdc().irq_on_reset = false;
    fake::port_writes.clear();
    EXPECT_FALSE(fdc_reset());
    EXPECT_EQ(fake::writes_to(FIFO).size(), 5u) << "nothing after the reset that never interrupted";
}

TEST_F(FloppyTest, SeeksAndRecalibrationsCheckWhereTheHeadArrivedTenTimesAtMost)
{
    EXPECT_TRUE(fdc_seek(1, 40));
    EXPECT_EQ(fake::writes_to(FIFO), (std::vector<uint32_t>{0x0F, 0x04, 40, 0x08}));
    for (const auto& [failures, succeeds] : {std::pair{9, true}, std::pair{10, false}}) {
        fdc().seek_failures = fdc().recalibrate_failures = failures;
        fdc().commands = 0;
        EXPECT_EQ(fdc_seek(0, 0), succeeds);
        EXPECT_EQ(fdc_recalibrate(), succeeds);
        EXPECT_EQ(fdc().commands, 2 * 2 * (failures + (succeeds ? 1 : 0))) << "command and SENSE pairs";
        EXPECT_EQ(fake::writes_to(DOR).back(), 0x0Cu) << "the motor is off after a recalibration";
    }
    fake::port_writes.clear();
    EXPECT_FALSE(fdc_seek(2, 0));
    EXPECT_FALSE(fdc_seek(0, 80));
    EXPECT_TRUE(fake::port_writes.empty());
}

TEST_F(FloppyTest, ReadDataArmsTheChannelThenSendsTheNineCommandBytes)
{
    fdc().dor = 0x1C;  // motor running
    ASSERT_TRUE(fdc_read_sector_chs(1, 79, 18));
    EXPECT_EQ(writes_to({0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x81}),
              (std::vector<uint32_t>{0x0A06, 0x0CFF, 0x0400, 0x0420, 0x0CFF, 0x05FF, 0x0523, 0x8100, 0x0A02,  // setup
                                     0x0A06, 0x0B46, 0x0A02}));  // device to memory
    EXPECT_EQ(fake::writes_to(FIFO), (std::vector<uint32_t>{0xC6, 0x04, 79, 1, 18, 0x02, 0x12, 0x1B, 0xFF}));
    EXPECT_EQ(fdc().protocol_errors, 0) << "all seven result bytes were read";

    fake::port_writes.clear();
    dma_floppy_mode_write();
    EXPECT_EQ(writes_to({0x0A, 0x0B}), (std::vector<uint32_t>{0x0A06, 0x0B4A, 0x0A02}));
    fake::port_writes.clear();
    for (const auto& [head, cylinder, sector] : {std::array<uint8_t, 3>{2, 0, 1}, {0, 80, 1}, {0, 0, 19}, {0, 0, 0}}) {
        EXPECT_FALSE(fdc_read_sector_chs(head, cylinder, sector));
    }
    EXPECT_TRUE(fake::port_writes.empty()) << "positions off the disk touch no port";
}

TEST_F(FloppyTest, TheInterruptSetsTheFlagAndEveryWaitGivesUpWithinItsBound)
{
    floppy_irq_work();
    EXPECT_EQ(fake::writes_to(0x20), (std::vector<uint32_t>{0x20}));
    EXPECT_TRUE(fake::writes_to(0xA0).empty()) << "IRQ 6 is the master's";
    EXPECT_TRUE(fdc_wait_irq());

    // The status polls spin, the interrupt wait halts from tick to tick.
    fake::interrupts_on = true;
    fdc().ready = false;  // RQM never comes
    fake::relax_calls = 0;
    EXPECT_FALSE(fdc_write_byte(0x10));
    EXPECT_EQ(fake::relax_calls, 500);
    EXPECT_EQ(fake::halts, 0);
    EXPECT_TRUE(fake::writes_to(FIFO).empty());
    EXPECT_EQ(fdc_read_byte(), 0);
    fake::relax_calls = 0;
    EXPECT_FALSE(fdc_wait_irq()) << "the first wait took the flag";
    EXPECT_GE(fake::relax_calls, 300);
    EXPECT_LE(fake::relax_calls, 700);
    EXPECT_EQ(fake::halts, 300);
}

// ---- the DMA buffer ----

TEST_F(FloppyTest, TheChannelReachesOnlyABufferThatHoldsATrackInOneBankAndCopiesStayInside)
{
    Bytes out(0x10000);
    std::memset(fake::phys(dma_buffer_address()), 0x5A, 0x10000);
    EXPECT_TRUE(dma_buffer_read(0x10000, 0, out.data()));
    EXPECT_EQ(out.back(), 0x5A);
    EXPECT_TRUE(dma_buffer_read(0, 0x10000, out.data()));
    EXPECT_FALSE(dma_buffer_read(0x10000, 1, out.data()));
    EXPECT_FALSE(dma_buffer_read(0x10001, 0, out.data()));
    EXPECT_FALSE(dma_buffer_read(1, 0xFFFFFFFF, out.data())) << "no wrap-round of offset + count";
    EXPECT_FALSE(dma_buffer_read(16, 0, nullptr));

    bring_up();
    place_dma_buffer(0x800000);  // above the first bank: the page register carries it
    EXPECT_EQ(read(100), on_disk(100));
    EXPECT_EQ(fake::writes_to(0x81), (std::vector<uint32_t>{0x80}));
    forget_records();
    place_dma_buffer(0x80F000);  // the track would cross 0x810000, where the 8237 wraps
    EXPECT_TRUE(read(100).empty());
    place_dma_buffer(0);  // none: the controller would write at 0
    EXPECT_TRUE(read(100).empty());
    EXPECT_FALSE(dma_buffer_read(16, 0, out.data())) << "nothing to copy from";
    EXPECT_EQ(fdc().reads, 0);
}

// ---- reading sectors ----

// A failed attempt has moved the channel's address on, so each retry must
// re-arm it; a real empty drive never ends READ DATA at all.
TEST_F(FloppyTest, ReadsNeedTheMotorRetryOnARearmedChannelAndGiveUpOnAnUnreadableOrEmptyDrive)
{
    bring_up();
    floppy_motor(false);
    EXPECT_TRUE(read(40).empty()) << "the motor flag is off";
    floppy_motor(true);
    EXPECT_EQ(read(2879), on_disk(2879));  // head 1: ends at the track's end
    EXPECT_EQ(read(40), on_disk(40));      // head 0: ends at terminal count
    EXPECT_EQ(fdc().last_transfer, DMA_TRACK_BYTES);
    EXPECT_TRUE(read(2880).empty());
    EXPECT_FALSE(floppy_read_sector(41, nullptr));
    EXPECT_EQ(fdc().reads, 2) << "refused reads never reach the controller";

    fdc().read_errors = 1;  // the first attempt moves a corrupt sector, then fails
    fdc().reads = 0;
    EXPECT_EQ(read(100), on_disk(100));
    EXPECT_EQ(fdc().reads, 2);
    fdc().reads = 0;
    fdc().missing_data_marks = {200};
    EXPECT_TRUE(read(200).empty());
    EXPECT_EQ(fdc().reads, 10);

    fake::floppy::eject();
    fake::relax_calls = 0;
    EXPECT_TRUE(read(40).empty());
    EXPECT_LT(fake::relax_calls, 10 * (9 * 500 + 2 * 300 + 100)) << "10 attempts of 9 bytes and one interrupt wait";
    fake::floppy::insert();
    EXPECT_EQ(read(40), on_disk(40));

    floppy_motor(false);
    fdc_set_enabled(false);  // parked for restart: held in reset
    fdc_set_enabled(true);
    EXPECT_EQ(fake::writes_to(DOR).back(), 0x0Cu);
    EXPECT_EQ(fake::writes_to(DOR).end()[-2], 0x00u);
}

// On a worn disk a sector later in the run may fail: the controller stops
// there, abnormally, naming it. The asked sector came through and the ones
// before the bad one stay in the buffer; the bad one fails on its own.
TEST_F(FloppyTest, ABadSectorAfterTheAskedOneCostsOnlyItselfOnEitherHead)
{
    bring_up();
    const struct {
        const char* what;
        std::set<uint32_t> Controller::*bad_sectors;
        uint16_t asked, bad;
    } cases[] = {
        {"a CRC error on the same head", &Controller::crc_errors, 40, 45},
        {"no data mark on the other head", &Controller::missing_data_marks, 86, 96},
        {"a CRC error on the track's last sector", &Controller::crc_errors, 40, 53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fdc().*c.bad_sectors = {c.bad};
        forget_records();
        EXPECT_EQ(read(c.asked), on_disk(c.asked));
        EXPECT_EQ(read(c.bad - 1), on_disk(c.bad - 1));
        EXPECT_EQ(fdc().reads, 1) << "the sectors before the bad one come from the buffer";
        EXPECT_TRUE(read(c.bad).empty());
        EXPECT_EQ(fdc().reads, 1 + 10) << "the bad sector asked for itself, ten times";
        EXPECT_EQ(read(c.bad + 1), on_disk(c.bad + 1));
        fdc().*c.bad_sectors = {};
    }
}

// Stale bytes lie behind every transfer that stops short of 18 sectors: a
// block comes from the buffer only if the last READ DATA moved it.
TEST_F(FloppyTest, TheBufferServesTheBlocksTheLastTransferMovedAndNoOthers)
{
    bring_up();
    fdc().crc_errors = {80};
    const std::pair<uint16_t, bool> blocks[] = {
        // Block, and whether it takes a READ DATA of its own.
        {40, true}, {41, false}, {57, false}, {40, false},  // terminal count after 18 sectors: 40-57
        {58, true}, {71, false},                            // the end of the cylinder after 14: 58-71
        {72, true}, {79, false},                            // ended by the bad sector 80: 72-79
        {81, true}, {39, true},
    };
    for (const auto& [block, fresh] : blocks) {
        forget_records();
        EXPECT_EQ(read(block), on_disk(block)) << block;
        EXPECT_EQ(fdc().reads, fresh ? 1 : 0) << block;
    }
}

TEST_F(FloppyTest, WhateverMayHaveChangedTheBufferOrTheDiskSendsTheNextReadToTheController)
{
    bring_up();
    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"the motor stopped", [] { floppy_motor(false); }},
        {"a read failed",  // its corrupt sector lands where block 40 was
         [] {
             fdc().read_errors = 10;
             EXPECT_TRUE(read(100).empty());
         }},
        {"a read timed out",
         [] {
             fake::floppy::eject();
             EXPECT_TRUE(read(100).empty());
             fake::floppy::insert();
         }},
        {"a seek failed",
         [] {
             fdc().seek_failures = 10;
             EXPECT_FALSE(fdc_seek(0, 1));
         }},
        {"a recalibration failed",
         [] {
             fdc().recalibrate_failures = 10;
             EXPECT_FALSE(fdc_recalibrate());
         }},
        {"the controller was reset", [] { EXPECT_TRUE(fdc_reset()); }},
        {"the controller was held in reset", [] { fdc_set_enabled(false), fdc_set_enabled(true); }},
        // Out and back with nothing read between: only the disk-change line tells.
        {"the disk went out and came back", [] { fake::floppy::eject(), fake::floppy::insert(); }},
    };
    for (const auto& [name, event] : events) {
        ASSERT_EQ(read(40), on_disk(40)) << name;  // 40-57 in the buffer
        event();
        floppy_motor(true);
        forget_records();
        EXPECT_EQ(read(40), on_disk(40)) << name;
        EXPECT_EQ(fdc().reads, 1) << name;
    }
    // A refresh reads the new disk even while the motor runs on.
    ASSERT_EQ(read(18), on_disk(18));  // 18-35, the root blocks among them
    fdc().image[19 * SECTOR_SIZE] ^= 0xFF;
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(bytes(floppy_root_cache(), SECTOR_SIZE), on_disk(19));
}

// ---- the root and FAT caches ----

// A refresh must never write through a cache pointer that start-up left null.
TEST_F(FloppyTest, StartUpCachesRootAndFatAndAFailedStartOrRootLoadLastsUntilARefreshSucceeds)
{
    floppy_init();
    EXPECT_EQ(fake::writes_to(0x21).back() & 0x40, 0u) << "IRQ 6 is open";
    ASSERT_TRUE(floppy_load_fat_cache(false));
    EXPECT_FALSE(fake::floppy::motor_on());
    EXPECT_EQ(bytes(floppy_root_cache(), ROOT_CACHE_BYTES), on_disk(19, ROOT_BLOCKS, CACHE_PADDING));
    EXPECT_EQ(floppy_fat_cache_blocks(), 19);
    EXPECT_EQ(bytes(floppy_fat_cache(), 19 * SECTOR_SIZE + CACHE_PADDING), on_disk(0, 19, CACHE_PADDING));
    floppy_motor(true);
    forget_records();
    fake::floppy::eject();
    EXPECT_EQ(read(19), on_disk(19));
    EXPECT_EQ(read(32), on_disk(32));
    EXPECT_EQ(fdc().reads, 0) << "root blocks come from memory";
    EXPECT_TRUE(read(33).empty()) << "block 33 goes to the empty drive";

    fake::floppy::insert();
    fdc().version = 0x80;
    floppy_init();
    EXPECT_FALSE(drive_available());
    EXPECT_EQ(floppy_root_cache(), nullptr);
    EXPECT_TRUE(read(19).empty());
    fdc().version = 0x90;
    const std::vector<void*> hoard = fake::floppy::exhaust_heap();
    EXPECT_FALSE(floppy_refresh());
    EXPECT_EQ(floppy_root_cache(), nullptr);
    EXPECT_FALSE(drive_available());
    fake::floppy::release(hoard);
    EXPECT_TRUE(floppy_refresh());
    EXPECT_TRUE(drive_available());

    fake::floppy::eject();
    EXPECT_FALSE(floppy_refresh());
    EXPECT_FALSE(drive_available());
    EXPECT_FALSE(floppy_root_from_disk());
    fake::floppy::insert();
    EXPECT_TRUE(floppy_refresh());
    floppy_motor(true);
    EXPECT_EQ(read(19), on_disk(19));
}

// The cache takes what the disk's FAT area needs, up to the 25 blocks of a
// FAT12 volume; a smaller area after a larger one gives the rest back, and
// one FAT12 cannot have is refused before anything is allocated.
TEST_F(FloppyTest, TheFatCacheHoldsEachDisksFatAreaUpToWhatFat12CanNeed)
{
    bring_up();
    const uint32_t standard = heap_control_block()->used_bytes;
    auto* neighbour = static_cast<uint8_t*>(heap_alloc(64));  // carved right after the FAT cache
    std::memset(neighbour, 0xA5, 64);
    set_fat_area(1, 2, 12);  // 25 blocks
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(floppy_fat_cache_blocks(), 25);
    EXPECT_EQ(bytes(floppy_fat_cache(), 25 * SECTOR_SIZE), on_disk(0, 25));
    EXPECT_EQ(bytes(neighbour, 64), Bytes(64, 0xA5)) << "a new buffer, not an overrun";
    set_fat_area(1, 2, 9);
    ASSERT_TRUE(floppy_refresh());
    EXPECT_EQ(heap_control_block()->used_bytes, standard + 64) << "the cache shrank back";
    heap_free(neighbour);

    const uint32_t in_use = heap_control_block()->used_blocks;
    const uint8_t* kept = floppy_fat_cache();
    // No FAT area; one block more than FAT12 can need; half the disk; far
    // beyond it; a size that wraps to 19 in 16 bits; an unreadable boot
    // sector; an unreadable FAT block (its buffer stays for the next load).
    for (const auto& [reserved, fats, sectors_per_fat, bad] : std::vector<std::array<int, 4>>{{0, 0, 9, -1},
                                                                                              {1, 2, 13, -1},
                                                                                              {1, 2, 1439, -1},
                                                                                              {1, 255, 0xFFFF, -1},
                                                                                              {19, 2, 0x8000, -1},
                                                                                              {1, 2, 9, 0},
                                                                                              {1, 2, 9, 5}}) {
        set_fat_area(uint16_t(reserved), uint8_t(fats), uint16_t(sectors_per_fat));
        fdc().missing_data_marks = bad >= 0 ? std::set<uint32_t>{uint32_t(bad)} : std::set<uint32_t>{};
        EXPECT_FALSE(floppy_load_fat_cache(true)) << reserved << " " << fats << " " << sectors_per_fat;
        EXPECT_EQ(floppy_fat_cache_blocks(), 0) << "no FAT of the old disk may stand for the new one";
        EXPECT_FALSE(fake::floppy::motor_on());
        EXPECT_EQ(heap_control_block()->used_blocks, in_use) << "nothing allocated for it";
    }
    fdc().missing_data_marks = {};
    EXPECT_TRUE(floppy_load_fat_cache(true));
    EXPECT_EQ(floppy_fat_cache(), kept);
    EXPECT_EQ(floppy_fat_cache_blocks(), 19);
    EXPECT_EQ(heap_control_block()->used_blocks, in_use);
}

}  // namespace
