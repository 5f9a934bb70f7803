// What the fuzz targets share: the fake machine, a key feeder, findings, the input's fields, the kernel heap on the
// host's allocator (every block its own to ASan) and an in-memory disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {
// Before each input: the fake machine brought up the first time (with `processes`, the process table with the shell
// current), then the fakes' logs and counters emptied and no keys. True the first time.
bool start(bool processes);

// A finding the sanitizers cannot see: printed, then abort(), which libFuzzer reports as a crash, saving the input.
void check(bool ok, const char* what);

struct Input {  // the input's fields front to back; past its end a field reads as zeros
    const uint8_t* data;
    size_t size, at = 0;
    size_t left() const { return at < size ? size - at : 0; }
    uint32_t number(size_t bytes);   // little-endian, at most 4 bytes
    std::string text(size_t bytes);  // `bytes` taken, the text up to the first NUL
};

// Scan codes, one delivered each time the kernel waits with an empty key slot; then OutOfKeys thrown, or with
// `endless` Enter for ever.
struct OutOfKeys {};
void keys(const uint8_t* codes, size_t count, bool endless);

uint32_t heap_blocks();                                 // handed out and not freed
void check_no_leak(uint32_t before, const char* what);  // a finding when more than `before`

namespace disk {
void clear();                                                 // every block zero, the motor off
void put(uint16_t block, const uint8_t* data, size_t bytes);  // the first `bytes` (at most 512) of `data`
bool motor_running();
void set_fat(uint16_t cluster, uint16_t value);  // in both FATs
// A sound 1.44 MB FAT12 disk whose root holds one file, `name` of 8 and 3 characters blank-padded, its entry claiming
// `size` bytes, its `bytes` of `data` chained from cluster 2. The file's last cluster (2 for none).
uint16_t make(const char* name, const uint8_t* data, size_t bytes, uint32_t size);
}  // namespace disk
}  // namespace fuzz
