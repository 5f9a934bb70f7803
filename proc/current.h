// Which process is running. Slot index = PID: the system process in slot 0,
// the shell in slot 1, applications in 2-4. The scheduler sets it at every
// switch; the rest of the kernel only asks.
#pragma once

#include <stdint.h>

constexpr uint32_t MAX_PROCESSES = 5;
constexpr uint32_t MAX_PID = MAX_PROCESSES - 1;
constexpr uint32_t SYSTEM_PID = 0;  // "KVALSYS"
constexpr uint32_t SHELL_PID = 1;   // "KVALCLI"
constexpr uint32_t FIRST_APPLICATION_PID = 2;

uint32_t process_current_pid();
void process_set_current(uint32_t pid);
