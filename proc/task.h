// A new process: its address space and its first record.
#pragma once

#include <stdint.h>

#include "proc/process.h"

// A process that starts at `entry` inside the kernel, with EDX =
// initial_edx: 0, -1 (a bad argument, no stack or admission refused), -6 (no
// directory frames) or -17 (the copy of the kernel's mappings failed ten
// times). image_size (not 0) is recorded as image_size / 4096 + 2 pages.
int32_t process_create(const char* name, uint32_t entry, uint32_t image_size, uint32_t initial_edx, uint32_t time_slice,
                       uint32_t type);
// The address space of every created process: a directory with a copy of
// the kernel's mappings and the two-page stack at 0x90000000. 0, -6 (no
// directory frames), -17 (the copy failed ten times) or -1 (no stack); on
// failure nothing is left behind.
int32_t process_space_create(uint32_t* directory);
// Its undoing: the stack unmapped and released, the directory freed.
void process_space_free(uint32_t directory);
