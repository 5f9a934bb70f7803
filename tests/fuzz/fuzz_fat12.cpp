// FAT12 lookups, listings, file reads and chain walks on a disk that is all the fuzzer's (input layout: README.md).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "drivers/floppy_cache.h"
#include "fs/fat12.h"
#include "shell/disk.h"
#include "support/harness.h"

namespace {
constexpr size_t PATH_AREA = 128;
constexpr uint16_t FIXED_BLOCKS[] = {0, 1, 2, 19, 20};

// A heap copy of exactly the path and its NUL: a read past it is reported.
std::unique_ptr<char[]> copy(const std::string& path)
{
    return std::unique_ptr<char[]>(std::strcpy(new char[path.size() + 1], path.c_str()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start(true);
    fuzz::keys(nullptr, 0, true);  // every listing pause goes on
    fuzz::disk::clear();
    for (size_t at = PATH_AREA, chunk = 0; at < size; at += SECTOR_SIZE, ++chunk) {
        const size_t block = chunk < 5 ? FIXED_BLOCKS[chunk] : 33 + chunk - 5;
        if (block >= FLOPPY_SECTORS) {
            break;
        }
        fuzz::disk::put(static_cast<uint16_t>(block), data + at, size - at);
    }
    floppy_refresh();
    const uint32_t heap_before = fuzz::heap_blocks();

    std::vector<std::string> paths(1);
    for (size_t i = 0; i < std::min(size, PATH_AREA) && paths.size() <= 5; ++i) {
        if (data[i] != 0) {
            paths.back() += static_cast<char>(data[i]);
        } else if (!paths.back().empty()) {
            paths.emplace_back();
        }
    }
    paths.resize(std::min<size_t>(paths.size() - paths.back().empty(), 5));
    for (const std::string& path : paths) {
        FileInfo file = fat_open(copy(path).get());
        fuzz::check(!fuzz::disk::motor_running(), "fat_open left the motor on");
        fuzz::check(file.status == FS_OK || file.end == 1, "a failed lookup is not at its end");
        if (file.status == FS_OK) {
            const std::unique_ptr<uint8_t[]> buffer(new uint8_t[SECTOR_SIZE]);
            FatChainSeen seen{};
            floppy_motor(true);
            // As rdfile and the loaders read; each cluster of the data area once at most.
            uint32_t reads = 0;
            for (FileInfo at = file; at.end == 0;) {
                fuzz::check(++reads <= FAT_LAST_CLUSTER - FAT_FIRST_CLUSTER + 1,
                            "fat_read_chain went on past every cluster");
                at = fat_read_chain(at, buffer.get(), &seen);
                if (at.status != FS_OK && at.status != FS_END_OF_CHAIN) {
                    break;
                }
            }
            // fat_read_cluster remembers nothing: a loop goes on, so the walk is cut.
            for (uint32_t step = 0; file.end == 0 && step < 3000; ++step) {
                file = fat_read_cluster(file, buffer.get());
                fuzz::check(file.end != 0 || (file.current_cluster != 0 && file.current_cluster < 0xFF7),
                            "fat_read_cluster went on to a cluster that is no cluster");
            }
            floppy_motor(false);
        }
        dir_list_path(copy(path).get());
        fuzz::check(!fuzz::disk::motor_running(), "dir left the motor on");
        fuzz::check_no_leak(heap_before, "a lookup or listing kept a heap block");
    }
    for (uint16_t cluster = 2; cluster < 8 * 407; cluster += 407) {
        const int32_t next = fat_next_cluster(cluster);
        fuzz::check(next == FS_ERR_INVALID_CLUSTER || (next >= 0 && next <= 0xFFF), "a FAT entry beyond 12 bits");
    }
    return 0;
}
