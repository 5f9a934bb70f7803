// The one exit for unrecoverable errors, and the processor exceptions.
#pragma once

#include <stdint.h>

// Ends the faulting application when one is running with task switching on;
// otherwise replaces the screen with the fatal error report and stops.
[[noreturn]] void fatal_error(const char* message);

// How a fault in a process ends: the layer that runs processes registers
// these once task switching exists. Until then every fault ends on the
// kernel report, drawn without a process line.
struct FatalProcessHooks {
    // With interrupts off: whether a process is to blame (false while task
    // switching is off). If so, switching is turned off, `name` gets the
    // running process's name (14 bytes, terminated) and `application`
    // whether it is an application, whose fault ends only itself.
    bool (*claim)(char* name, bool* application);
    // After the application report: hands the fault to the process layer,
    // which ends the application. Does not return.
    void (*end_application)();
    // For the double-fault task: the lowest address of the running
    // process's stack, 0 when there is none.
    uint32_t (*stack_base)();
    // For the double-fault task: restarts the running application at
    // `entry` on a fresh stack, where it is reported and ended. Returns
    // when no application is running with switching on.
    void (*restart_application)(void (*entry)());
};
void fatal_set_process_hooks(const FatalProcessHooks* hooks);
// The registered hooks, or null.
const FatalProcessHooks* fatal_process_hooks();

extern const char* const fatal_banner;
extern const char* const fatal_explanation;

// Installs the twenty processor-exception handlers (vectors 0-14, 16-19, 30).
void exceptions_install();
// The message of an exception vector, or null when it has no handler.
const char* exception_message(int32_t vector);
