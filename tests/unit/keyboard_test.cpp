// Keyboard driver against a fake 8042: scan codes in through kbd_irq_work,
// key codes and characters out, and the bytes it sends to the controller.
#include "drivers/keyboard.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/hw_test.h"

namespace {

constexpr uint16_t DATA = 0x60, STATUS = 0x64;
constexpr int SC_A = 0x1E, SC_B = 0x30, SC_SHIFT = 0x2A, SC_CTRL = 0x1D, SC_CAPS = 0x3A, SC_NUM = 0x45,
              SC_SCROLL = 0x46, RELEASE = 0x80, EXTENDED = 0xE0;

class KeyboardTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::set_default_read(STATUS, 0x00);  // idle: nothing to read, ready to take bytes
        kbd_shutdown(), kbd_clear_key();       // no key or modifier held, every lock off
        fake::port_writes.clear();
    }

    static void keys(std::initializer_list<int> codes)
    {
        for (const int code : codes) {
            deliver_key(static_cast<uint8_t>(code));
        }
    }
    static void tap(int code) { keys({code, code | RELEASE}); }
};

// A sample of scan code set 1: the keypad (5 gives nothing, Insert 0), keys without a character,
// punctuation the machine's tests do not type, the codes past the table; releases and a lone E0 offer nothing.
TEST_F(KeyboardTest, OnlyAPressOffersItsKeyAndTheNewestWins)
{
    const std::pair<uint8_t, KeyCode> table[] = {
        {0x0D, '='},       {0x0E, 8},        {0x0F, KEY_TAB},  {0x1B, ']'},       {0x29, '`'},      {0x35, '/'},
        {0x36, KEY_SHIFT}, {0x37, KEY_NONE}, {0x38, KEY_ALT},  {0x3B, KEY_F1},    {0x47, KEY_NONE}, {0x48, KEY_UP},
        {0x4A, '-'},       {0x4B, KEY_LEFT}, {0x4C, KEY_NONE}, {0x4D, KEY_RIGHT}, {0x4E, '+'},      {0x50, KEY_DOWN},
        {0x51, KEY_NONE},  {0x52, 0},        {0x7F, 0},
    };
    for (const auto& [code, key] : table) {
        kbd_clear_key();
        deliver_key(code);
        EXPECT_EQ(kbd_peek_key(), key) << std::hex << int{code};
    }
    keys({SC_A, SC_B | RELEASE, EXTENDED});  // a release, of a key never pressed too, changes nothing
    EXPECT_EQ(kbd_peek_key(), KeyCode('a'));
    keys({0x48});  // E0 48: the cursor Up key, as the keypad's
    EXPECT_EQ(kbd_peek_key(), KEY_UP);
    // Every interrupt is acknowledged, and an empty buffer is not read.
    fake::port_writes.clear();
    fake::on_read(DATA, [](uint16_t) -> uint32_t { throw std::logic_error("read with nothing waiting"); });
    kbd_irq_work();  // status 0x00
    EXPECT_EQ(fake::port_writes, (Writes{out8(0x20, 0x20)}));
}

// The wait lets interrupts in, or no key could arrive, and leaves them as it found them; it halts
// between keys only while they are on: a halt with them off would never end.
TEST_F(KeyboardTest, TheWaitGoesOnUntilAKeyIsOfferedAndHaltsOnlyWithInterruptsOn)
{
    keys({0x4C});  // keypad 5: nothing
    fake::interrupts_on = true;
    bool open_while_waiting = true;
    fake::on_relax = [&] {
        open_while_waiting = open_while_waiting && fake::interrupts_on;
        if (fake::relax_calls == 50) {
            keys({SC_B});
        }
    };
    EXPECT_EQ(kbd_wait_key(), KeyCode('b'));
    EXPECT_EQ((std::tuple{fake::relax_calls, fake::halts, open_while_waiting, fake::interrupts_on}),
              (std::tuple{50, 50, true, true}));
    EXPECT_EQ(kbd_peek_key(), KEY_NONE) << "the wait took the key";
    fake::interrupts_on = false;
    fake::relax_calls = fake::halts = 0;
    EXPECT_EQ((std::tuple{kbd_wait_key(), fake::halts, fake::interrupts_on}), (std::tuple{KeyCode('b'), 0, false}));
}

// Letters are upper case with exactly one of Shift and Caps Lock; Shift shifts every other character
// key; each lock sends the whole LED state; either Ctrl key is held from press to release.
TEST_F(KeyboardTest, ModifiersAndLocksShapeTheCharacters)
{
    const auto chars = [](const std::string& keys) {
        std::string out;
        for (const char key : keys) {
            out += kbd_key_to_char(KeyCode(key));
        }
        return out;
    };
    const std::string plain = "',-./0123456789;=[\\]`", shifted = "\"<_>?)!@#$%^&*(:+{|}~";
    EXPECT_EQ(chars(plain), plain);
    for (const int shift : {SC_SHIFT, 0x36}) {
        keys({shift});
        EXPECT_EQ(kbd_key_to_char('+'), 0) << "the keypad's + has no shifted character";
        std::string seen = chars(plain) + chars("az");
        tap(SC_CAPS);
        seen += chars("az");
        keys({shift | RELEASE});
        seen += chars("az1");
        tap(SC_CAPS);
        EXPECT_EQ(seen + chars("az"), shifted + "AZazAZ1az");
    }
    for (const KeyCode key : std::vector<KeyCode>{8, ' ', 0, KEY_ENTER, KEY_UP, KEY_F10, KEY_NONE, 128}) {
        EXPECT_EQ(kbd_key_to_char(key), key == 8 || key == ' ' ? static_cast<char>(key) : 0) << std::hex << key;
    }
    fake::port_writes.clear();
    keys({SC_NUM, SC_NUM | RELEASE, SC_SCROLL, SC_SCROLL | RELEASE, SC_CAPS, SC_CAPS | RELEASE, SC_NUM,
          SC_NUM | RELEASE});
    EXPECT_EQ(fake::writes_to(DATA), (std::vector<uint32_t>{0xED, 0x02, 0xED, 0x03, 0xED, 0x07, 0xED, 0x05}));
    const auto held = [](std::initializer_list<int> codes) { return keys(codes), int{kbd_ctrl_held()}; };
    EXPECT_EQ((std::vector<int>{held({SC_CTRL, SC_A, SC_A | RELEASE}), held({SC_CTRL | RELEASE}),
                                held({EXTENDED, SC_CTRL, SC_A, SC_A | RELEASE}), held({EXTENDED, SC_CTRL | RELEASE})}),
              (std::vector<int>{1, 0, 1, 0}));
    // Each byte waits for the controller to take the one before, polling without halting.
    int status_reads = 0;
    std::vector<int> reads_before_write;
    fake::on_read(STATUS, [&](uint16_t) { return ++status_reads % 4 == 0 ? 0x00 : 0x02; });
    fake::on_write(DATA, [&](uint16_t, uint32_t) { reads_before_write.push_back(status_reads); });
    fake::interrupts_on = true, fake::relax_calls = 0;
    kbd_set_leds();
    EXPECT_EQ(reads_before_write, (std::vector<int>{4, 8}));
    EXPECT_EQ(std::pair(fake::relax_calls, fake::halts), std::pair(6, 0));  // one turn per busy poll
}

// A byte left in the controller from before start-up has already raised its
// edge on line 1, which stays high until the byte is read: it is read away.
TEST_F(KeyboardTest, InitDrainsStaleBytesAndShutdownForgetsEveryModifier)
{
    tap(SC_CAPS);
    kbd_clear_key();
    fake::queue_reads(STATUS, {0x01, 0x01});
    fake::queue_reads(DATA, {SC_A, SC_A | RELEASE});
    kbd_init();
    EXPECT_EQ(kbd_peek_key(), KEY_NONE) << "stale bytes are no keys";
    keys({SC_B});
    EXPECT_EQ(kbd_peek_key(), KeyCode('b')) << "the data port was emptied";
    keys({SC_NUM, SC_NUM | RELEASE, SC_SHIFT, SC_CTRL});
    fake::port_writes.clear();
    fake::set_default_read(STATUS, 0xFF);  // a controller that never takes a byte cannot hang it
    fake::relax_limit = 100'000;
    kbd_shutdown();
    EXPECT_EQ(fake::port_writes, (Writes{out8(DATA, 0xED), out8(DATA, 0x00), out8(STATUS, 0xAD)}));
    EXPECT_EQ((std::tuple{kbd_ctrl_held(), kbd_key_to_char('a'), kbd_key_to_char('1')}), (std::tuple{0, 'a', '1'}));
    fake::set_default_read(STATUS, 0x00);
    fake::port_writes.clear();
    tap(SC_NUM);
    EXPECT_EQ(fake::writes_to(DATA), (std::vector<uint32_t>{0xED, 0x02})) << "the locks start from off";
}

}  // namespace
