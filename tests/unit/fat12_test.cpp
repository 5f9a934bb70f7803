// FAT12 on mkfs.fat/mtools images through the real floppy driver: paths,
// folders, and chains a corrupt disk bends into loops or off the disk.
#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "display/console.h"
#include "drivers/floppy.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "fs/fat12.h"
#include "mm/heap.h"

namespace {

using fake::floppy::change_disk;
using fake::floppy::set_fat_entry;

std::string pattern(size_t bytes, char seed)
{
    std::string out(bytes, 0);
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<char>(seed + i * 13 + i / 512);
    }
    return out;
}

const std::string KERNEL = pattern(1300, 'k');  // three clusters
const std::string DEMO = pattern(600, 'd');     // two clusters

class Fat12Test : public HardwareTest {
protected:
    void SetUp() override
    {
        static const std::vector<uint8_t> clean_image = [] {
            std::vector<fake::floppy::ImageEntry> entries = {
                {"README.TX", "Read me."}, {"NOEXT", "no extension"}, {"KERNEL.KVX", KERNEL},        {"APPS/", ""},
                {"APPS/DEMO.KVX", DEMO},   {"APPS/SUB/", ""},         {"APPS/SUB/DEEP.TXT", "deep"}, {"BIG/", ""}};
            for (int i = 10; i < 30; ++i) {  // with "." and "..": 22 entries, two clusters of 16
                entries.push_back({"BIG/F" + std::to_string(i) + ".TXT", "F" + std::to_string(i)});
            }
            return fake::floppy::make_image(entries);
        }();
        HardwareTest::SetUp();
        fake::floppy::start_with_disk(clean_image);
        console_init();
        image = clean_image;
    }

    static FileInfo open(std::string path) { return fat_open(path.data()); }

    // fat_read_chain into 0xCC buffers until the end flag or an error: the clusters delivered and the
    // last status. No chain here is longer than three: a ninth call looped.
    static std::pair<std::string, int8_t> read_all(FileInfo file)
    {
        std::string data;
        uint8_t buffer[SECTOR_SIZE];
        FatChainSeen seen{};
        floppy_motor(true);
        for (int calls = 0; calls < 9 && file.end == 0 && (file.status == FS_OK || file.status == FS_END_OF_CHAIN);
             ++calls) {
            std::memset(buffer, 0xCC, sizeof(buffer));
            file = fat_read_chain(file, buffer, &seen);
            data.append(reinterpret_cast<const char*>(buffer), buffer[0] != 0xCC ? sizeof(buffer) : 0);
        }
        floppy_motor(false);
        return {data, file.status};
    }

    std::vector<uint8_t> image;  // a copy of the disk for a test to damage and change_disk()
};

// Names with an extension are found with it, names without one without a
// dot; a path longer than any 8.3 name matches nothing and overruns nothing.
TEST_F(Fat12Test, PathsResolveComponentByComponentAndTellAMissingFolderFromAMissingFile)
{
    const std::string x(200, 'x');
    // clang-format off
    const struct { std::string path; int8_t status; const char* name = nullptr; } cases[] = {
        {"kernel.kvx", FS_OK, "KERNEL.KVX"}, {"readme.tx", FS_OK, "README.TX"}, {"A:\\NoExt", FS_OK, "NOEXT"},
        {"a:\\apps", FS_OK, "APPS"}, {"A:\\APPS\\SUB\\DEEP.TXT", FS_OK, "DEEP.TXT"},
        {"a:\\big\\f29.txt", FS_OK, "F29.TXT"},  // in the folder's second cluster
        {"readme", FS_ERR_INVALID_FILE}, {"noext.", FS_ERR_INVALID_FILE}, {"", FS_ERR_INVALID_FILE},
        {"a:\\nodir\\demo.kvx", FS_ERR_INVALID_DIRECTORY}, {"a:\\apps\\missing.kvx", FS_ERR_INVALID_FILE},
        {"a:\\apps\\missing\\x", FS_ERR_INVALID_DIRECTORY}, {"apps\\demo.kvx", FS_ERR_NOT_FOUND},
        {"a:\\", FS_ERR_INVALID_FILE}, {"a:\\apps\\", FS_ERR_INVALID_FILE}, {"a:\\apps\\abcdefgh.ijk", FS_ERR_INVALID_FILE},
        {"a:\\" + x + "\\demo.kvx", FS_ERR_INVALID_DIRECTORY}, {"a:\\apps\\" + x + "\\y", FS_ERR_INVALID_DIRECTORY},
        {"a:\\apps\\" + x, FS_ERR_INVALID_FILE}, {"a:\\" + x, FS_ERR_INVALID_FILE}, {x, FS_ERR_INVALID_FILE},
        // clang-format on
    };
    const uint32_t in_use = heap_control_block()->used_blocks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileInfo info = open(c.path);
        EXPECT_EQ((std::tuple{int{info.status}, int{info.end}, fake::floppy::motor_on(),
                              uint32_t{heap_control_block()->used_blocks}}),
                  (std::tuple{int{c.status}, c.status == FS_OK ? 0 : 1, false, in_use}));
        EXPECT_STREQ(c.status == FS_OK ? info.name : c.name, c.name);
    }
    std::string upper = "A:\\KERNEL.KVX";
    EXPECT_EQ(fat_open(upper.data()).status, FS_OK);
    EXPECT_EQ(upper, "a:\\kernel.kvx") << "the caller's path is lower-cased in place";
    EXPECT_EQ(open("kvaltest").attributes, FAT_ATTR_VOLUME_LABEL) << "labels are looked at like any other slot";
    // A name with leading blanks has no display form; a name of all eight characters.
    for (const auto& [name, extension, shown] :
         {std::array<const char*, 3>{"   X    ", "TXT", "keep"}, {"ABCDEFGH", "IJK", "abcdefgh.ijk"}}) {
        char out[13] = "keep";
        fat_format_name(name, extension, out);
        EXPECT_STREQ(out, shown);
    }
}

// Entries are read only from the cached FAT area, and a disk whose FAT does
// not load leaves none.
TEST_F(Fat12Test, FatEntriesComeOnlyFromTheCachedFatArea)
{
    image[SECTOR_SIZE + 511] = 0x3A;  // cluster 341's entry straddles bytes 511-512
    image[SECTOR_SIZE + 512] = 0x12;
    ASSERT_TRUE(change_disk(image));
    EXPECT_EQ(fat_next_cluster(341), 0x123);
    image[16] = image[22] = 1;  // one FAT of one sector: the boot sector and that sector cached
    ASSERT_TRUE(change_disk(image));
    // Bytes 510-511 are cached, byte 512 is not.
    EXPECT_EQ(
        (std::array{fat_next_cluster(340), fat_next_cluster(341), fat_next_cluster(0xFFFF)}),
        (std::array<int32_t, 3>{0xA00 | image[SECTOR_SIZE + 510], FS_ERR_INVALID_CLUSTER, FS_ERR_INVALID_CLUSTER}));
    image[14] = image[16] = 0;  // no reserved sector and no FAT: the load fails
    EXPECT_FALSE(change_disk(image));
    EXPECT_EQ(fat_next_cluster(2), FS_ERR_INVALID_CLUSTER);
}

// A whole file is read along its chain. A free (0) or bad (0xFF7) next cluster stops the chain at once; 1 (the
// root folder's last block), and 2849 and 0xFF0 (past block 2879, a failed read) are refused unread. A chain
// that comes back to a cluster is refused there unread, after each cluster before it was read once.
TEST_F(Fat12Test, ABrokenOrLoopingChainEndsAfterEachGoodClusterWasReadOnce)
{
    const std::vector<uint16_t> kernel = fat_chain("kernel.kvx");
    const uint16_t first = kernel[0], second = kernel[1], third = kernel[2];
    // clang-format off
    const struct { uint16_t cluster, next; uint32_t clusters_delivered; int8_t status; } cases[] = {
        {third, 0xFFF, 3, FS_END_OF_CHAIN}, {first, 0x000, 1, FS_ERR_INVALID_CLUSTER}, {first, 0xFF7, 1, FS_ERR_INVALID_CLUSTER},
        {first, 0x001, 1, FS_ERR_INVALID_CLUSTER}, {first, 2849, 1, FS_ERR_NOT_FOUND}, {first, 0xFF0, 1, FS_ERR_NOT_FOUND},
        {first, first, 1, FS_ERR_INVALID_CLUSTER}, {second, second, 2, FS_ERR_INVALID_CLUSTER},
        {third, first, 3, FS_ERR_INVALID_CLUSTER}, {third, second, 3, FS_ERR_INVALID_CLUSTER},
        // clang-format on
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> damaged = image;
        set_fat_entry(damaged, c.cluster, c.next);
        ASSERT_TRUE(change_disk(damaged));
        EXPECT_EQ(
            read_all(open("kernel.kvx")),
            std::pair((KERNEL + std::string(SECTOR_SIZE, 0)).substr(0, c.clusters_delivered * SECTOR_SIZE), c.status))
            << c.cluster << " -> " << c.next;
    }
    // A folder search on a looping chain is a miss after one round; the second
    // cluster copied two cylinders on makes each read a READ DATA of its own.
    const uint16_t big = open("a:\\big").first_cluster;
    const auto far = static_cast<uint16_t>(big + 2 * 36);
    std::memcpy(&image[(far + 31) * SECTOR_SIZE], &image[(fat_next_cluster(big) + 31) * SECTOR_SIZE], SECTOR_SIZE);
    set_fat_entry(image, big, far);
    for (const auto& [cluster, next, reads, found] : {std::array<int, 4>{far, big, 2, 1}, {big, big, 1, 0}}) {
        set_fat_entry(image, static_cast<uint16_t>(cluster), static_cast<uint16_t>(next));
        ASSERT_TRUE(change_disk(image));
        EXPECT_EQ(open("a:\\big\\f29.txt").status == FS_OK, found != 0) << cluster;
        fake::relax_calls = 0;
        fake::relax_limit = 200'000;  // a search that went round again would soon run into it
        fake::floppy::controller().reads = 0;
        EXPECT_EQ(open("a:\\big\\missing.txt").status, FS_ERR_INVALID_FILE);
        EXPECT_EQ(fake::floppy::controller().reads, reads) << cluster;
    }
}

TEST_F(Fat12Test, LookupsReleaseTheirBuffersAndFailCleanlyWithoutHeap)
{
    FileInfo finished = open("a:\\apps");
    finished.end = 1;
    fake::floppy::controller().reads = 0;
    floppy_motor(true);
    EXPECT_EQ(fat_find_in_dir(finished, "demo.kvx").status, FS_ERR_NOT_FOUND);
    EXPECT_EQ(fake::floppy::controller().reads, 0) << "a finished folder is not searched";
    fake::floppy::exhaust_heap();
    EXPECT_EQ((std::tuple{int{fat_find_in_root("readme.tx").status}, int{open("readme.tx").status},
                          int{open("a:\\apps\\demo.kvx").status}, fake::floppy::motor_on()}),
              (std::tuple{FS_ERR_NOT_FOUND, FS_ERR_INVALID_FILE, FS_ERR_INVALID_DIRECTORY, false}));
}

}  // namespace
