// The .kvx loader: what exe_load refuses, the address space it builds, and the
// start that reads the file into the image region and enters it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/floppy_geometry.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "fakes/processes.h"
#include "lib/physmem.h"
#include "lib/status.h"
#include "mm/heap.h"
#include "mm/pmm.h"
#include "proc/exe.h"
#include "proc/process.h"

namespace {

std::string program(size_t size, const char* header = "KVALME1 A \xE9\x05")
{
    std::string file = header + std::string(3, '\0');
    file.resize(size, 'p');
    return file;
}

class ExeTest : public HardwareTest {
protected:
    std::vector<uint8_t> image;

    void SetUp() override
    {
        HardwareTest::SetUp();
        // clang-format off
        static const std::vector<uint8_t> disk = fake::floppy::make_image({{"APP.KVX", program(1300)}, {"PAGE.KVX", program(4096)},
            {"ALMOST.KVX", program(4095)}, {"EMPTY.KVX", ""}, {"BADHDR.KVX", program(600, "KVALME1 A \xE9\x05\x01")},
            {"DIR.KVX/", ""}, {"APP.TXT", "text"}});
        // clang-format on
        image = disk;
        fake::floppy::start_with_disk(image);
        fake::processes::boot(false);
        exe_load_status_reset();
    }
    void TearDown() override { scheduler_set_enabled(0); }

    static int32_t load(std::string path) { return exe_load(path.data(), 0x1234, 3, PROCESS_APPLICATION); }
    static void reap() { fake::processes::run(0), process_reap_marked(); }

    // Runs the start of the process in `pid` up to its entry (or its failure).
    static void start(uint32_t pid)
    {
        fake::processes::run(pid);
        fake::relax_calls = 0, fake::relax_limit = 5000;
        try {
            app_bootstrap();
        } catch (const fake::Entered& entered) {
            EXPECT_EQ((std::tuple{entered.entry, entered.edx, entered.eflags != 0}),
                      (std::tuple{0x8000000Au, 0x1234u, true}));
        } catch (const std::runtime_error&) {
            // A failed start waits to be ended: the fake stops the loop.
        }
        fake::relax_limit = 0;
    }
};

// The header's checks in their order, and what exe_load refuses before it
// takes anything: every refusal leaves the frames and the heap as they were.
TEST_F(ExeTest, HeaderChecksInTheirOrderAndLoadRefusesWhatItCannotStart)
{
    // clang-format off
    for (const auto& [header, expected] : {std::pair<const char*, int32_t>{"KVALME1 A \xE9\x05", 0}, {"KVALMEx A \xE9\x00", -3},
             {"kVALME1 A \xE9\x00", -2}, {"KVALME1 B \xE9\x00", -4}, {"KVALME1 A \xEB\x00", -5}, {"KVALME1 A \xE9\xFF\x01", -6}}) {
        // clang-format on
        EXPECT_EQ(exe_check_header(reinterpret_cast<const uint8_t*>(program(15, header).data())), expected) << header;
    }
    EXPECT_EQ(exe_check_header(nullptr), -1);
    const auto used = [] { return std::make_pair(pmm_used_size(true), uint32_t{heap_control_block()->used_bytes}); };
    const auto before = used();
    // Admission refuses a size of 0; the loads that pass come last.
    // clang-format off
    for (const auto& [path, expected] : {std::pair<std::string, int32_t>{"", STATUS_EMPTY_PATH}, {"app.kvxx", STATUS_WRONG_KIND},
             {"app.kv", STATUS_WRONG_KIND}, {"a:\\app.txt", STATUS_WRONG_KIND}, {"missing.kvx", STATUS_EXECUTABLE_INVALID},
             {"dir.kvx", STATUS_EXECUTABLE_INVALID}, {"empty.kvx", STATUS_BAD_ARGUMENT}, {"APP.KVX", STATUS_OK},
             {"a:\\App.KvX", STATUS_OK}, {"almost.kvx", STATUS_OK}}) {
        // clang-format on
        EXPECT_EQ(load(path), expected) << path;
        EXPECT_EQ(used() == before, expected != STATUS_OK) << path;
    }
    ASSERT_EQ(process_add(fake::processes::record("FIFTH")), STATUS_OK);
    EXPECT_EQ(load("app.kvx"), STATUS_NO_FREE_SLOT);
}

// The image is size / page + 2 pages; the start reads the whole file into it, zero after, and gives
// its sector buffer back either way. A failed start posts its status and marks itself for reaping.
TEST_F(ExeTest, TheStartLoadsTheFileWholeOrPostsWhyItFailed)
{
    ASSERT_EQ(load("page.kvx"), STATUS_OK);
    ASSERT_EQ(load("almost.kvx"), STATUS_OK);
    ProcessRecord page, almost;
    EXPECT_EQ((std::tuple{uint32_t{process_get_record(&page, 1)->image_pages},
                          uint32_t{process_get_record(&almost, 2)->image_pages}, std::string(page.name)}),
              (std::tuple{3u, 2u, "PAGE.KVX"}));
    ASSERT_EQ(load("app.kvx"), STATUS_OK);  // slot 3: 1300 bytes in three clusters
    const auto heap_bytes = [] { return uint32_t{heap_control_block()->used_bytes}; };
    uint32_t before = heap_bytes();
    start(3);
    const auto* loaded = static_cast<const char*>(virt_ptr(0x80000000));
    // The start's sector buffer went back; the region past the last cluster is zero.
    EXPECT_EQ((std::tuple{exe_load_status(), heap_bytes(), std::string(loaded, 1300), loaded[1536],
                          fake::floppy::motor_on()}),
              (std::tuple{STATUS_OK, before, program(1300), '\0', false}));
    auto* wiped = static_cast<char*>(heap_alloc(SECTOR_SIZE + 1));  // the buffer's block again
    EXPECT_EQ(std::string(wiped, SECTOR_SIZE + 1), std::string(SECTOR_SIZE + 1, '\0')) << "the file's bytes wiped";
    heap_free(wiped);
    ASSERT_EQ(load("badhdr.kvx"), STATUS_OK);  // slot 4
    before = heap_bytes();
    start(4);
    ProcessRecord self;
    EXPECT_EQ((std::tuple{exe_load_status(), uint32_t{process_get_record(&self, 4)->state}, heap_bytes(),
                          fake::floppy::motor_on()}),
              (std::tuple{STATUS_EXECUTABLE_INVALID, uint32_t{PROCESS_KILL_REQUESTED}, before, false}));
    reap();
    ASSERT_EQ(load("app.kvx"), STATUS_OK);
    const std::vector<void*> hoard = fake::floppy::exhaust_heap();
    start(4);
    EXPECT_EQ(exe_load_status(), STATUS_OUT_OF_MEMORY) << "no sector buffer for the start";
    fake::floppy::release(hoard);
    // A fault in mid-start (here in the motor's spin-up): the fault path abandons the start, which posts
    // its failure, gives the buffer back and stops the motor. Another process's abandon changes nothing.
    reap(), exe_load_status_reset();
    ASSERT_EQ(load("app.kvx"), STATUS_OK);
    before = heap_bytes();
    fake::processes::run(4), fake::relax_calls = 0, fake::relax_limit = 1;
    EXPECT_THROW(app_bootstrap(), std::runtime_error);
    fake::relax_limit = 0;
    exe_abandon_start(3);
    EXPECT_EQ(exe_load_status(), STATUS_LOAD_PENDING);
    exe_abandon_start(4);
    EXPECT_EQ((std::tuple{exe_load_status(), heap_bytes(), fake::floppy::motor_on()}),
              (std::tuple{STATUS_EXECUTABLE_INVALID, before, false}));
}

// The chain, not the size, says where the file ends. One that loops or runs into a bad cluster fails
// the start there, each cluster before it in the region once and nothing after; one longer than the
// region fails before it can write past it.
TEST_F(ExeTest, AChainThatLoopsOrOutrunsTheRegionFailsTheStart)
{
    const auto app = fat_chain("app.kvx"), page = fat_chain("page.kvx"), almost = fat_chain("almost.kvx");
    // The FAT entries changed, and the clusters in the region (0: it is full).
    // clang-format off
    const struct { std::vector<std::pair<uint16_t, uint16_t>> links; uint32_t clusters; } cases[] = {
        {{{app[0], app[0]}}, 1}, {{{app[2], app[0]}}, 3}, {{{app[2], app[1]}}, 3}, {{{app[1], 0xFF7}}, 1},
        {{{app[2], page[0]}, {page.back(), almost[0]}}, 0},  // 19 clusters for 16
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.links.front().first << " -> " << c.links.front().second);
        std::vector<uint8_t> damaged = image;
        for (const auto& [cluster, next] : c.links) {
            fake::floppy::set_fat_entry(damaged, cluster, next);
        }
        ASSERT_TRUE(fake::floppy::change_disk(damaged));
        exe_load_status_reset();
        ASSERT_EQ(load("app.kvx"), STATUS_OK);
        start(1);
        EXPECT_EQ(exe_load_status(), STATUS_EXECUTABLE_INVALID);
        const auto* loaded = static_cast<const char*>(virt_ptr(EXE_IMAGE_BASE));
        const uint32_t bytes = c.clusters * SECTOR_SIZE;
        EXPECT_TRUE(c.clusters == 0 ||
                    (std::string(loaded, std::min<size_t>(bytes, 1300)) == program(1300).substr(0, bytes) &&
                     loaded[bytes] == 0))
            << "each cluster read, nothing after the last";
        reap();
    }
}

}  // namespace
