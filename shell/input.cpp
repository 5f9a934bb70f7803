// Line input with echo, and the Enter/Esc question.
#include "shell/input.h"

#include "display/console.h"
#include "drivers/keyboard.h"
#include "drivers/speaker.h"
#include "lib/string.h"
#include "mm/heap.h"
#include "proc/focus.h"
#include "proc/process.h"

namespace {

// Key codes at or above this value are neither stored nor echoed by line_edit; Enter and Backspace
// are tested before this bound, so they still work.
constexpr uint32_t FIRST_SPECIAL_KEY = 128;  // below: a character key

// Shared by line_read (null pointer) and line_read_until_refocus, and passes the pointer through
// to console_focus_wait_key. It returns the count on Enter and -1 when the wait yields KEY_NONE.
// The buffer must have room for max_length characters; no NUL is written, so the caller zeroes it
// first.
int32_t line_edit(char* buffer, int32_t max_length, const uint32_t* focus_returns_seen)
{
    // A negative maximum returns 0 before reading any key; with a maximum of 0, every key except
    // Enter and Backspace beeps.
    if (max_length < 0) {
        return 0;
    }
    int32_t count = 0;
    for (;;) {
        const KeyCode key = console_focus_wait_key(focus_returns_seen);
        if (key == KEY_NONE) {
            return -1;  // the console came back to the shell: the line is dropped
        }
        if (key == KEY_ENTER) {
            return count;
        }
        // Backspace is tested before the full-line check, so a full line can still be shortened;
        // at count 0 it is ignored without a beep.
        if (key == KEY_BACKSPACE) {
            if (count > 0) {
                buffer[--count] = 0;
                con_putc(KEY_BACKSPACE);
            }
        } else if (count == max_length) {
            speaker_beep();
        } else if (key < FIRST_SPECIAL_KEY) {
            const char c = kbd_key_to_char(key);
            buffer[count++] = c;
            con_putc(static_cast<uint8_t>(c));
        }
    }
}

}  // namespace

int32_t line_read(char* buffer, int32_t max_length)
{
    return line_edit(buffer, max_length, nullptr);
}

// The address is of this by-value parameter, so the caller's own variable is never reached through
// it.
int32_t line_read_until_refocus(char* buffer, int32_t max_length, uint32_t focus_returns_seen)
{
    return line_edit(buffer, max_length, &focus_returns_seen);
}

// Loops until Enter (1), Esc (0) or KEY_NONE (-1); every other key beeps and the wait starts
// again.
int32_t prompt_yes_no_answer(const char* question)
{
    con_putc('\n');
    con_puts(question);
    con_puts("\nPress \"Enter\" for yes or \"ESC\" for no.");
    for (;;) {
        const KeyCode key = console_focus_wait_key(nullptr);
        if (key == KEY_NONE) {
            return -1;
        }
        if (key == KEY_ENTER) {
            return 1;
        }
        if (key == KEY_ESC) {
            return 0;
        }
        speaker_beep();
    }
}

// The shell never loses the console to a wait: it waits for it.
bool prompt_yes_no(const char* question)
{
    // A lost console (-1) counts as no, the same as Esc.
    return prompt_yes_no_answer(question) == 1;
}

void shell_error(const char* message)
{
    // The colour stays set after the message, so later output is red until someone changes it.
    con_set_color(COLOR_LIGHT_RED);
    speaker_beep();
    con_puts(message);
}

char* shell_ask_buffer(int32_t max_length)
{
    // One byte more than max_length holds the NUL that line_read never writes.
    auto* buffer = static_cast<char*>(heap_alloc(static_cast<uint32_t>(max_length) + 1));
    // The message is printed, and null is still returned to the caller.
    if (buffer == nullptr) {
        shell_error("\nNot enough memory.");
    }
    return buffer;
}

char* shell_ask_into(char* buffer, const char* question, int32_t max_length)
{
    con_set_color(COLOR_WHITE);
    con_puts(question);
    // The result of line_read is not used; whether the answer counts as cancelled is decided only
    // by the first byte.
    mem_set(buffer, 0, static_cast<uint32_t>(max_length) + 1);
    line_read(buffer, max_length);
    // An empty answer frees the buffer here, so a caller that gets null must not free it.
    if (buffer[0] == 0) {
        heap_free(buffer);
        con_set_color(COLOR_LIGHT_CYAN);
        con_puts("\nThe action canceled by the user.");
        return nullptr;
    }
    return buffer;
}

char* shell_ask(const char* question, int32_t max_length)
{
    char* buffer = shell_ask_buffer(max_length);
    return buffer != nullptr ? shell_ask_into(buffer, question, max_length) : nullptr;
}

void shell_wait_key()
{
    console_focus_wait_key(nullptr);
}
