// What the fuzz targets share (harness.cpp): the fake machine brought up once
// per process, a key feeder, the checks that end a run as a finding, the
// kernel heap on the host's allocator (every block its own to ASan) and an
// in-memory disk behind drivers/floppy.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Before each input: the first time, the fake machine (kernel memory, the
// console, and with `processes` the process table with the shell current);
// then the port log emptied, the wait counters zeroed, no keys. True the
// first time, for a target's own bring-up.
bool start(bool processes);

// A finding the sanitizers cannot see: printed, then abort(), which
// libFuzzer reports as a crash and saves the input for.
[[noreturn]] void fail(const char* what);
void check(bool ok, const char* what);

// Thrown from a wait for a key once the queued scan codes are all taken.
struct OutOfKeys {};
// Scan codes, one delivered through the 8042's ports and the IRQ 1 handler
// each time the key slot is empty while the kernel waits; then OutOfKeys,
// or with `endless` Enter for ever.
void keys(const uint8_t* codes, size_t count, bool endless);

// Heap blocks handed out and not freed; fail() when more than `before`.
uint32_t heap_blocks();
void check_no_leak(uint32_t before, const char* what);

namespace disk {
// Every block zero, the motor off, the FAT cache dropped.
void clear();
// Block `block` becomes the first `bytes` (at most 512) of `data`, then zeros.
void put(uint16_t block, const uint8_t* data, size_t bytes);
bool motor_running();
// A plain 1.44 MB layout: the boot sector and the FATs' marker entries.
void format();
void set_fat(uint16_t cluster, uint16_t value);  // in both FATs
// Root entry 0 (`name`: 8 and 3 characters, blank-padded).
void set_file(const char* name, uint16_t first_cluster, uint32_t size);
// `bytes` of `data` in clusters from `first`, chained and ended; the last
// cluster (`first` for none).
uint16_t write_chain(uint16_t first, const uint8_t* data, size_t bytes);
}  // namespace disk

}  // namespace fuzz
