// What the fuzz targets share (harness.cpp): the fake machine, a key feeder,
// the checks that end a run as a finding, the kernel heap on the host's
// allocator (every block its own to ASan) and an in-memory disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Before each input: the fake machine brought up the first time (with
// `processes`, the process table with the shell current), then the fakes'
// logs and counters emptied and no keys. True the first time.
bool start(bool processes);

// A finding the sanitizers cannot see: printed, then abort(), which
// libFuzzer reports as a crash and saves the input for.
[[noreturn]] void fail(const char* what);
void check(bool ok, const char* what);

// Scan codes, one delivered each time the kernel waits with an empty key
// slot; then OutOfKeys thrown, or with `endless` Enter for ever.
struct OutOfKeys {};
void keys(const uint8_t* codes, size_t count, bool endless);

uint32_t heap_blocks();                                 // handed out and not freed
void check_no_leak(uint32_t before, const char* what);  // fail() when more than `before`

namespace disk {
void clear();  // every block zero, the motor off
// Block `block` takes the first `bytes` (at most 512) of `data`.
void put(uint16_t block, const uint8_t* data, size_t bytes);
bool motor_running();
void format();                                   // a 1.44 MB FAT12 boot sector and FAT markers
void set_fat(uint16_t cluster, uint16_t value);  // in both FATs
// Root entry 0: `name` of 8 and 3 characters, blank-padded.
void set_file(const char* name, uint16_t first_cluster, uint32_t size);
// `bytes` of `data` in clusters chained from `first`; the last (`first` for none).
uint16_t write_chain(uint16_t first, const uint8_t* data, size_t bytes);
}  // namespace disk

}  // namespace fuzz
