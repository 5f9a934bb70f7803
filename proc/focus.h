// The console focus: whether the shell or one application owns the keyboard
// and the console. The shell prompts only while it has it; an application
// takes it with a system call and gives it back with another; CTRL+ENTER
// always gives it back to the shell.
#pragma once

#include <stdint.h>

#include "drivers/keyboard.h"

// The shell has the console, and it has never come back from anyone.
void console_focus_reset();
// To the shell (to_shell nonzero), or to the calling process.
void console_focus_set(uint8_t to_shell);
uint8_t console_focus_is_shell();
uint32_t console_focus_owner();
// How many times the console has come back to the shell from an application.
uint32_t console_focus_returns();
// 1 when `pid` holds the console: the shell while it has it, an application
// while it is the owner and the shell does not have it.
uint8_t console_focus_held_by(uint32_t pid);
// Gives the console back to the shell when application `pid` holds it: on
// its exit and when it is ended.
void console_focus_release(uint32_t pid);
// The one key wait of every process: takes a key only while the calling
// process holds the console, and leaves the slot alone otherwise. The shell
// waits for the console to come back; an application gives up with KEY_NONE
// as soon as it no longer holds it. With `returns_seen`, the shell gives up
// too once the console has come back to it since that count was read.
KeyCode console_focus_wait_key(const uint32_t* returns_seen);
