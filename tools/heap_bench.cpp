// The kernel heap under stress (make bench): each round allocates blocks of random sizes, mostly small as the
// kernel's buffers are, and frees some until an allocation fails; then fills the rest with small blocks, frees all in
// random order and asks for the whole heap, which merging must rebuild. Each block lies inside the heap and holds its
// own tag, checked when freed.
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
    fake::reset();
    console_init();
    const MemoryRange map[] = {{0, 0x9FC00, 1, 1}, {0x100000, 0x1F00000, 1, 1}};
    std::memcpy(fake::phys(MEMORY_MAP_ADDRESS), map, sizeof map);
    pmm_init(32768, 0x20000, 0x100000);
    if (!vmm_init() || !heap_init()) {
        return 1;
    }
    auto* const heap = static_cast<uint8_t*>(virt_ptr(HEAP_START));  // its frames are consecutive in the fake
    uint64_t operations = 0, full = 0, failures = 0;
    uint32_t most_blocks = 0, most_records = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t round = 1; round <= 20; ++round) {
        std::mt19937 random(round);
        std::vector<std::pair<uint8_t*, uint32_t>> live;
        const auto allocate = [&](uint32_t size) {
            auto* data = static_cast<uint8_t*>(heap_alloc(size));
            if (data != nullptr) {
                failures += data + size > heap + HEAP_SIZE;
                live.emplace_back(data, size);
                std::memset(data, static_cast<uint8_t>(++operations), size);
                most_blocks = std::max<uint32_t>(most_blocks, live.size());
                most_records = std::max(most_records, heap_control_block()->record_count);
            }
            return data != nullptr;
        };
        const auto release = [&](size_t index) {
            const auto [data, size] = live[index];
            failures += std::count(data, data + size, data[0]) != static_cast<std::ptrdiff_t>(size);
            heap_free(data);
            live[index] = live.back();
            live.pop_back();
            ++operations;
        };
        for (;;) {
            if (!live.empty() && random() % 100 < 40) {
                release(random() % live.size());
                continue;
            }
            const uint32_t kind = random() % 100;
            if (!allocate(kind < 70 ? random() % 64 + 1 : kind < 95 ? random() % 960 + 65 : random() % 7168 + 1025)) {
                break;
            }
        }
        while (allocate(random() % 64 + 1)) {
        }
        full += heap_control_block()->used_bytes;
        std::shuffle(live.begin(), live.end(), random);
        while (!live.empty()) {
            release(live.size() - 1);
        }
        void* whole = heap_alloc(HEAP_SIZE);
        failures += whole != heap;
        heap_free(whole);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf(
        "20 rounds to exhaustion: %llu allocations and frees, %.2f us each; at most %u blocks live, %u of %u "
        "records; in use when full: mean %llu of %u bytes\n%s\n",
        static_cast<unsigned long long>(operations), seconds * 1e6 / static_cast<double>(operations), most_blocks,
        most_records, HEAP_MAX_RECORDS, static_cast<unsigned long long>(full / 20), HEAP_SIZE,
        failures == 0 ? "every byte came back" : "CHECKS FAILED");
    return failures == 0 ? 0 : 1;
}
