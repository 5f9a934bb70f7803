// The process manager brought up on fake hardware.
#pragma once

#include <cstdint>

#include "proc/process.h"

namespace fake::processes {

// Kernel memory as start-up leaves it (unless `memory` is false), then mt_init: KVALSYS in slot 0.
void boot(bool memory = true);
// A record process_add accepts, running in the kernel's directory.
ProcessRecord record(const char* name, uint32_t type = PROCESS_APPLICATION, uint32_t time_slice = 3);
// Switches (scheduler_next with a blank frame) until `pid` is current.
void run(uint32_t pid);

}  // namespace fake::processes
