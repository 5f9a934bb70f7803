// line_read, the yes/no question and shell_ask, as the shell, on the real keyboard driver (input layout: README.md).
#include "display/console.h"
#include "drivers/keyboard.h"
#include "mm/heap.h"
#include "shell/input.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return -1;
    }
    fuzz::start(true);
    kbd_shutdown();  // no modifier or lock left by the last input
    kbd_take_ctrl_enter();
    const int32_t max_length = (data[0] & 0x3F) - 2;
    fuzz::keys(data + 1, size - 1, true);
    const uint32_t heap_before = fuzz::heap_blocks();
    con_set_cursor(0, 0);
    // Exactly max_length bytes: line_read stores no NUL and never more.
    char* buffer = new char[max_length > 0 ? max_length : 1]();
    try {
        if (data[0] >> 6 <= 1) {
            const int32_t count = line_read(buffer, max_length);
            fuzz::check(count >= 0 && count <= (max_length > 0 ? max_length : 0), "line_read counted wrong");
        } else if (data[0] >> 6 == 2) {
            const int32_t answer = prompt_yes_no_answer("Go on?");
            fuzz::check(answer == 0 || answer == 1, "a yes/no answer that is neither");
        } else {
            heap_free(shell_ask("\nPath > ", max_length));
        }
    } catch (const fuzz::OutOfKeys&) {
        fuzz::check(false, "the endless Enter ran out");
    }
    delete[] buffer;
    fuzz::check_no_leak(heap_before, "line input kept a heap block");
    fuzz::check(con_get_x() <= CONSOLE_COLUMNS && con_get_y() <= CONSOLE_ROWS, "the cursor left the screen");
    return 0;
}
