// The running process's PID, kept apart from the table so that what only
// needs to know who runs (the console focus) needs nothing else of it.
#include "proc/current.h"

namespace {
uint32_t current_pid = SYSTEM_PID;
}  // namespace

uint32_t process_current_pid()
{
    return current_pid;
}

void process_set_current(uint32_t pid)
{
    current_pid = pid;
}
