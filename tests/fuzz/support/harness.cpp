#include "support/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cpu/isr.h"
#include "cpu/timer.h"
#include "display/console.h"
#include "drivers/floppy.h"
#include "drivers/keyboard.h"
#include "fakes/fake_floppy.h"
#include "fakes/fake_hw.h"
#include "fakes/processes.h"
#include "fs/fat12.h"
#include "lib/string.h"
#include "mm/heap.h"
#include "proc/process.h"

namespace {
constexpr uint16_t KBD_DATA = 0x60, KBD_STATUS = 0x64;  // the 8042's ports
constexpr uint8_t ENTER = 0x1C;                         // its scan code

std::vector<uint8_t> queued;
size_t next_key = 0;
bool endless_enter = false;
std::unordered_map<void*, uint32_t> blocks;  // the host heap's live blocks and their sizes
uint32_t used_bytes = 0;
uint8_t image[FLOPPY_SECTORS * SECTOR_SIZE];  // the disk
bool motor_on = false;

// Every turn of a wait is a tick, so sleeps and beeps end; an empty key slot gets the next scan code through the
// 8042's status and data ports.
void relax_turn()
{
    timer_tick(0);
    if (kbd_peek_key() == KEY_NONE) {
        if (next_key == queued.size() && !endless_enter) {
            throw fuzz::OutOfKeys{};
        }
        fake::queue_reads(KBD_STATUS, {0x01});
        fake::queue_reads(KBD_DATA, {next_key < queued.size() ? queued[next_key++] : ENTER});
        kbd_irq_work();
    }
}
}  // namespace

namespace fuzz {
bool start(bool processes)
{
    static bool booted = false;
    const bool first = !std::exchange(booted, true);
    if (first) {
        fake::reset();
        if (processes) {
            fake::processes::boot();
            check(process_add(fake::processes::record("KVALCLI", PROCESS_SYSTEM)) == 0, "the shell was refused");
            fake::processes::run(SHELL_PID);
        } else {
            fake::floppy::init_kernel_memory();
        }
        timers_reset_all();
        sleep_timer_init();
        console_init();
        fake::set_default_read(KBD_STATUS, 0x00);
        kbd_shutdown();
        fake::on_relax = relax_turn;
    }
    fake::port_writes.clear();
    fake::invalidated_pages.clear();
    fake::syscalls.clear();
    fake::relax_calls = 0;
    fake::relax_limit = 2'000'000;  // a wait longer than this never ends: fake_hw throws, a finding
    fake::halts = 0;
    keys(nullptr, 0, false);
    kbd_clear_key();
    return first;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "\n==FINDING== %s\n", what);
        std::abort();
    }
}

uint32_t Input::number(size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i, ++at) {
        value |= uint32_t{at < size ? data[at] : uint8_t{0}} << (8 * i);
    }
    return value;
}

std::string Input::text(size_t bytes)
{
    std::string text(reinterpret_cast<const char*>(data) + at, bytes < left() ? bytes : left());
    at += bytes;
    return text.substr(0, text.find('\0'));
}

void keys(const uint8_t* codes, size_t count, bool endless)
{
    queued.assign(codes, codes + count);
    next_key = 0;
    endless_enter = endless;
}
}  // namespace fuzz

// ---- mm/heap.h on the host's allocator: a read or write past a block is reported where it happens, not in the next
// block of the kernel's arena. The heap's limits are kept, and a release of no block changes nothing.

void* heap_alloc(uint32_t size)
{
    void* block = size == 0 || size > HEAP_SIZE - used_bytes ? nullptr : std::malloc(size);
    if (block != nullptr) {
        blocks.emplace(block, size);
        used_bytes += size;
    }
    return block;
}

void heap_free(void* pointer)
{
    if (const auto found = blocks.find(pointer); found != blocks.end()) {
        used_bytes -= found->second;
        blocks.erase(found);
        std::free(pointer);
    }
}

// ---- mem_copy and mem_set as memmove and memset, which ASan checks range by range: the kernel's byte loops, checked
// byte by byte, took most of every run. The fuzz build weakens those (fuzz.mk). A copy upwards into an overlap keeps
// the kernel's ascending byte loop.

void* mem_copy(void* dst, const void* src, uint32_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (d > s && d < s + n) {
        for (uint32_t i = 0; i < n; ++i) {
            d[i] = s[i];
        }
        return dst;
    }
    return std::memmove(dst, src, n);
}

// ---- a 1.44 MB disk in memory behind drivers/floppy.h, read at memory speed (the fake controller manages some 50
// runs a second), only while the motor runs; drivers/floppy_cache.cpp loads its caches from it.

void fuzz::disk::clear()
{
    std::memset(image, 0, sizeof image);
    motor_on = false;
}

void fuzz::disk::put(uint16_t block, const uint8_t* data, size_t bytes)
{
    std::memcpy(image + block * SECTOR_SIZE, data, bytes < SECTOR_SIZE ? bytes : SECTOR_SIZE);
}

void fuzz::disk::set_fat(uint16_t cluster, uint16_t value)
{
    for (uint32_t fat = 1; fat <= 10; fat += 9) {  // the FATs at sectors 1 and 10
        uint8_t* at = image + fat * SECTOR_SIZE + cluster + cluster / 2;
        const bool odd = (cluster & 1) != 0;
        at[0] = static_cast<uint8_t>(odd ? (at[0] & 0x0F) | (value << 4) : value);
        at[1] = static_cast<uint8_t>(odd ? value >> 4 : (at[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

uint16_t fuzz::disk::make(const char* name, const uint8_t* data, size_t bytes, uint32_t size)
{
    clear();
    // 512-byte sectors, 1 per cluster, 1 reserved, 2 FATs of 9 sectors, 224 root entries, 2880 sectors, media 0xF0,
    // 18 per track, 2 heads.
    const uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'M',  'K',  'F',  'S',  'F',  'U',  'Z',  'Z',  0x00, 0x02, 0x01,
                           0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
    std::memcpy(image, bpb, sizeof bpb);
    std::memcpy(image + 510, "\x55\xAA", 2);  // the boot signature
    set_fat(0, 0xFF0);
    set_fat(1, 0xFFF);
    FatDirEntry entry{};
    std::memcpy(entry.name, name, sizeof entry.name);
    std::memcpy(entry.extension, name + sizeof entry.name, sizeof entry.extension);
    entry.attributes = 0x20;  // archive
    entry.first_cluster = bytes == 0 ? 0 : 2;
    entry.size = size;
    std::memcpy(image + ROOT_FIRST_BLOCK * SECTOR_SIZE, &entry, sizeof entry);
    uint16_t cluster = 2;
    for (size_t done = 0; done < bytes; done += SECTOR_SIZE, ++cluster) {
        put(static_cast<uint16_t>(cluster + 31), data + done, bytes - done);  // cluster n is block n + 31
        set_fat(cluster, done + SECTOR_SIZE < bytes ? static_cast<uint16_t>(cluster + 1) : 0xFFF);
    }
    return bytes == 0 ? 2 : static_cast<uint16_t>(cluster - 1);
}

bool floppy_read_sector(uint16_t block, uint8_t* buffer)
{
    if (!motor_on || block >= FLOPPY_SECTORS || buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, image + block * SECTOR_SIZE, SECTOR_SIZE);
    return true;
}

// clang-format off
uint32_t fuzz::heap_blocks() { return static_cast<uint32_t>(blocks.size()); }
void fuzz::check_no_leak(uint32_t before, const char* what) { check(heap_blocks() <= before, what); }
bool heap_init() { return true; }
void* mem_set(void* dst, uint8_t value, uint32_t n) { return std::memset(dst, value, n); }
bool fuzz::disk::motor_running() { return motor_on; }
void floppy_motor(bool on) { motor_on = on; }
bool floppy_controller_init() { return true; }
void floppy_set_available(bool) {}
void floppy_serve_root(const uint8_t*) {}
void floppy_disk_changed() {}
// clang-format on
