// Takes the console and shows the code of every key pressed, Shift, Ctrl and
// Alt included, until Esc. Pressing CTRL+ENTER instead gives the console
// back to the shell: the Ctrl shows as a key, the Enter never arrives, the
// waiting call and every later one that needs the console fail with
// NO_CONSOLE (-24), and the application says which results it got.
#include "kval.h"

int main()
{
    if (kval::take_console() != kval::OK) {
        kval::print("\nAnother application holds the console.");
        return 1;
    }
    kval::print("\nPress keys, Esc to end, or CTRL+ENTER to take the console back.");
    int32_t key = kval::read_key();
    for (; key >= 0; key = kval::read_key()) {
        kval::printf("\nKey code 0x%x.", key);
        if (key == kval::KEY_ESC) {
            kval::give_console();
            return 0;
        }
    }
    char line[4] = {};
    kval::printf("\nread_key %i, then read_line %i", key, kval::read_line(line, 3));
    kval::printf(", ask_yes_no %i, give_console %i.", kval::ask_yes_no("?"), kval::give_console());
    return 0;
}
