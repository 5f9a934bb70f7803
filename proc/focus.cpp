// The console focus. Its globals are written by system calls and by the
// system process without a lock: each write is a single store, and the key
// wait reads them with interrupts off.
#include "proc/focus.h"

#include "lib/cpu.h"
#include "proc/current.h"

namespace {

uint8_t shell_has_console = 1;
uint32_t console_owner_pid = 0;
uint32_t focus_returns = 0;  // times the console came back to the shell from an application

}  // namespace

void console_focus_reset()
{
    shell_has_console = 1;
    console_owner_pid = 0;
    focus_returns = 0;
}

void console_focus_set(uint8_t to_shell)
{
    if (to_shell != 0 && shell_has_console == 0) {
        ++focus_returns;
    }
    shell_has_console = to_shell;
    console_owner_pid = to_shell != 0 ? 0 : process_current_pid();
}

void console_focus_release(uint32_t pid)
{
    if (shell_has_console == 0 && console_owner_pid == pid) {
        console_focus_set(1);
    }
}

uint32_t console_focus_returns()
{
    return focus_returns;
}

uint8_t console_focus_held_by(uint32_t pid)
{
    if (pid == SHELL_PID) {
        return shell_has_console;
    }
    return shell_has_console == 0 && console_owner_pid == pid ? 1 : 0;
}

// Keys go only to the process that holds the console; anyone else leaves
// the slot alone. The Enter of CTRL+ENTER is never an application's: the
// keyboard interrupt notes the stroke, and while that note stands an
// application takes nothing, so the Enter stays for the shell, which is
// about to get the focus back. The Ctrl press before it is a key like any
// other. The focus test, the test of the note and the take are one step
// with interrupts off: an Enter or a focus change arriving between them
// would go to the wrong process. Between keys the process halts.
KeyCode console_focus_wait_key(const uint32_t* returns_seen)
{
    const uint32_t pid = process_current_pid();
    const bool shell = pid == SHELL_PID;
    KeyCode taken = KEY_NONE;
    cpu_wait_until([&] {
        if (returns_seen != nullptr && focus_returns != *returns_seen) {
            return true;
        }
        const bool held = console_focus_held_by(pid) != 0;
        if (!held && !shell) {
            return true;
        }
        const KeyCode key = held && (shell || kbd_ctrl_enter_noted() == 0) ? kbd_take_key() : KEY_NONE;
        if (key != KEY_NONE) {
            taken = key;
            return true;
        }
        return false;
    });
    return taken;
}

uint8_t console_focus_is_shell()
{
    return shell_has_console;
}

uint32_t console_focus_owner()
{
    return console_owner_pid;
}
