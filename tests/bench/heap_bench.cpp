// The kernel heap under stress on the host: each round allocates blocks of
// random sizes (mostly small, as the kernel's buffers are) and frees some
// until an allocation fails, fills what is left with small blocks, frees all
// in random order and asks for the whole heap in one block, which merging
// must rebuild. Each block holds its own tag, checked when it is freed
// (overlapping blocks), and lies inside the heap. Prints figures; exits 1
// when a check fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "display/console.h"
#include "fakes/fake_hw.h"
#include "lib/physmem.h"
#include "mm/heap.h"
#include "mm/pmm.h"
#include "mm/vmm.h"

int main()
{
    constexpr int ROUNDS = 20;
    fake::reset();
    console_init();
    const MemoryRange map[] = {{0, 0x9FC00, 1, 1}, {0x100000, 0x1F00000, 1, 1}};
    std::memcpy(fake::phys(MEMORY_MAP_ADDRESS), map, sizeof map);
    pmm_init(32768, 0x20000, 0x100000);
    if (!vmm_init() || !heap_init()) {
        return std::puts("the memory managers did not start"), 1;
    }
    struct Block {
        uint8_t* data;
        uint32_t size;
        uint8_t tag;
    };
    uint64_t operations = 0, full_use = 0;
    uint32_t peak_blocks = 0, peak_records = 0, failures = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t round = 1; round <= ROUNDS; ++round) {
        std::mt19937 random(round);
        std::vector<Block> live;
        auto allocate = [&](uint32_t size) {
            auto* data = static_cast<uint8_t*>(heap_alloc(size));
            if (data == nullptr) {
                return false;
            }
            // The heap's frames are consecutive in the fake's memory.
            failures += data + size > static_cast<uint8_t*>(virt_ptr(HEAP_START)) + HEAP_SIZE;
            live.push_back({data, size, static_cast<uint8_t>(operations)});
            std::memset(data, live.back().tag, size);
            peak_blocks = std::max<uint32_t>(peak_blocks, live.size());
            peak_records = std::max(peak_records, heap_control_block()->record_count);
            ++operations;
            return true;
        };
        auto release = [&](size_t index) {
            const Block block = live[index];
            failures += std::any_of(block.data, block.data + block.size, [&](uint8_t b) { return b != block.tag; });
            heap_free(block.data);
            live[index] = live.back();
            live.pop_back();
            ++operations;
        };
        for (;;) {
            if (!live.empty() && random() % 100 < 40) {
                release(random() % live.size());
            } else if (const uint32_t kind = random() % 100;
                       !allocate(kind < 70 ? random() % 64 + 1 : kind < 95 ? random() % 960 + 65 : random() % 7168 + 1025)) {
                break;
            }
        }
        while (allocate(random() % 64 + 1)) {
        }
        full_use += heap_control_block()->used_bytes;
        std::shuffle(live.begin(), live.end(), random);
        while (!live.empty()) {
            release(live.size() - 1);
        }
        void* whole = heap_alloc(HEAP_SIZE);
        failures += whole != virt_ptr(HEAP_START) || heap_control_block()->used_blocks != 1;
        heap_free(whole);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%d rounds to exhaustion: %llu allocations and frees, %.2f us each\n", ROUNDS,
                static_cast<unsigned long long>(operations), seconds * 1e6 / static_cast<double>(operations));
    std::printf("at most %u blocks live, %u of %u records; in use when full: mean %llu of %u bytes\n", peak_blocks,
                peak_records, HEAP_MAX_RECORDS, static_cast<unsigned long long>(full_use / ROUNDS), HEAP_SIZE);
    std::puts(failures == 0 ? "every byte came back" : "CHECKS FAILED");
    return failures == 0 ? 0 : 1;
}
