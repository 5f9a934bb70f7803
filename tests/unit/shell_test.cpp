// The shell's input and console focus, and every command giving back its buffers and the motor.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/timer.h"
#include "drivers/floppy_cache.h"
#include "drivers/keyboard.h"
#include "fakes/fake_floppy.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"
#include "mm/heap.h"
#include "proc/focus.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

// The keys of scan code set 1 from 0x00 to 0x39 by what they type: '\n' is Enter, '\x1b' Esc.
uint8_t scan_code(char c)
{
    constexpr std::string_view keys("\0\0331234567890-=\b\tqwertyuiop[]\n\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ", 0x3A);
    return static_cast<uint8_t>(keys.find(c, 1));
}

// LIST holds 20 files, "." and "..": 22 rows in two clusters.
const std::vector<uint8_t>& disk()
{
    static const std::vector<uint8_t> image = [] {
        // clang-format off
        std::vector<fake::floppy::ImageEntry> entries = {{"ONE.TXT", std::string(300, 'a')}, {"THREE.TXT", std::string(1300, 'b')},
                                                         {"APP.KVX", std::string("KVALME1 A \xE9\x05\0\0\0", 15)}, {"LIST/", ""}};
        for (int i = 10; i < 30; ++i) { entries.push_back({"LIST/F" + std::to_string(i), ""}); }
        // clang-format on
        return fake::floppy::make_image(entries);
    }();
    return image;
}

// The shell (slot 1) beside APP (slot 2); keys delivered one at a time into an empty slot.
class ShellTest : public ProcessTest {
protected:
    std::deque<uint8_t> keys;

    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::floppy::start_with_disk(disk());
        fake::processes::boot(false);
        console_init();
        start(1);
        fake::set_default_read(0x64, 0x00);
        kbd_shutdown(), kbd_clear_key();  // no key, modifier or note left by an earlier test
        fake::relax_limit = 200000;
        // Chained after the floppy fake's own turn, which ticks and delivers IRQ 6.
        fake::on_relax = [this, floppy_turn = fake::on_relax] {
            floppy_turn();
            kbd_peek_key() == KEY_NONE && !keys.empty() ? deliver_key(keys.front()), keys.pop_front() : void();
        };
    }
    // clang-format off
    void TearDown() override { kbd_shutdown(), kbd_clear_key(), ProcessTest::TearDown(); }
    void type(const std::string& text) { for (const char c : text) { keys.push_back(scan_code(c)); } }
    // clang-format on
    // One command given exactly the keys it asks for; it gives back its heap and stops the motor.
    void execute(const std::string& command, const std::string& answers)
    {
        const uint32_t heap_bytes = heap_control_block()->used_bytes;
        con_clear(), type(answers), shell_execute(command.c_str());
        EXPECT_EQ(heap_control_block()->used_bytes, heap_bytes) << command << " " << answers;
        EXPECT_FALSE(fake::floppy::motor_on()) << command;
        EXPECT_TRUE(keys.empty()) << command << ": " << keys.size() << " keys left";
        keys.clear();
    }
};

// CTRL+ENTER with Ctrl released before the system process looks still counts.
TEST_F(ShellTest, WhileTheConsoleIsAwayTheShellHaltsAndLeavesItsKeys)
{
    fake::processes::run(2);
    console_focus_set(0);
    fake::processes::run(1);
    fake::interrupts_on = true;
    int turns = 0;
    fake::on_relax = [&] { timer_tick(0), ++turns == 5 ? throw turns : void(); };
    EXPECT_THROW(shell_main(), int);
    EXPECT_EQ(fake::halts, 5);
    EXPECT_EQ(screen::text(), std::string(25, '\n'));
    deliver_key(scan_code('q'));
    const uint32_t returns = console_focus_returns();
    turns = fake::halts = 0;
    fake::on_relax = [&] {
        timer_tick(0);
        EXPECT_EQ(kbd_peek_key(), KeyCode{'q'}) << "the shell leaves the application's key alone";
        if (++turns == 20) {
            deliver_key(0x1D), deliver_key(scan_code('\n')), deliver_key(0x9D);  // Ctrl, Enter, Ctrl up
            kbd_take_ctrl_enter() != 0 ? console_focus_set(1) : void();
        }
    };
    char line[8] = {};
    EXPECT_EQ(line_read_until_refocus(line, 7, returns), -1);
    EXPECT_EQ(fake::halts, 20) << "it halts between keys";
    EXPECT_EQ(kbd_peek_key(), KEY_ENTER);
}

TEST_F(ShellTest, EveryCommandGivesBackItsBuffersAndStopsTheMotor)
{
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"rdsec", "0\n "}, {"rdsec", "999\n"}, {"rdsecascii", "1\n "}, {"rdsec", "\n"}, {"rdfile", "one.txt\n "},
        {"rdfile", "three.txt\n \x1b"}, {"rdfile", "docs\n"}, {"rdfile", "\n"}, {"dir", "docs\n"}, {"upflpy", "\x1b"},
        {"ldapp", "x.kvx\n"}, {"kill", "7\n"}, {"kill", "0\n"}, {"ldbmp", "one.txt\n"}, {"procs", ""}, {"mem", ""}, {"help", ""}};
    for (const auto& [command, answer] : runs) { execute(command, answer); }
    // clang-format on
    // ldbmp takes its buffer first: with no heap left, the refusal is all it prints.
    const std::vector<void*> hoard = fake::floppy::exhaust_heap();
    con_clear();
    const size_t divisors = fake::writes_to(0x42).size();
    shell_execute("ldbmp");
    EXPECT_EQ(screen::text(), screen::showing({{1, "Not enough memory."}}));
    EXPECT_EQ(fake::writes_to(0x42).size(), divisors + 2) << "one beep: two divisor bytes";
    // Nor does the shell read into nothing: it says so and tries again a second later until the heap has room.
    con_clear(), fake::relax_calls = 0;
    int turns = 0;
    fake::on_relax = [&, turn = fake::on_relax] { turn(), ++turns == 150 ? fake::floppy::release(hoard) : void(); };
    EXPECT_THROW(shell_main(), std::runtime_error);  // at the prompt, waiting for a key
    EXPECT_EQ(screen::text(), screen::showing({{1, "Not enough memory."}, {2, "Not enough memory."}, {3, "KVAL >"}}));
}

// A chain that comes back to a cluster ends there like one into a bad cluster,
// each cluster shown once: the keys typed are exactly those the clusters shown ask.
TEST_F(ShellTest, AChainThatComesRoundAgainEndsLikeABrokenOne)
{
    const auto three = fat_chain("three.txt"), list = fat_chain("list");
    // clang-format off
    const struct { const char *command, *path; uint16_t cluster, next; const char *answers, *message; } cases[] = {
        {"rdfile", "three.txt\n", three[0], three[0], " y\n", "Invalid Cluster"},
        {"rdfile", "three.txt\n", three[2], three[0], " y\n y\n y\n", "Invalid Cluster"},
        {"rdfile", "three.txt\n", three[1], 0xFF7, " y\n", "Invalid Cluster"},
        {"dir", "list\n", list[0], list[0], " ", "Error While Reading."},
        {"dir", "list\n", list[1], list[0], "  ", "Error While Reading."},
        {"dir", "list\n", list[0], 0xFF7, "", "Error While Reading."}};
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.cluster << " -> " << c.next);
        fake::floppy::controller().image = disk();
        fake::floppy::set_fat_entry(fake::floppy::controller().image, c.cluster, c.next);
        ASSERT_TRUE(floppy_refresh());
        execute(c.command, std::string(c.path) + c.answers);
        EXPECT_EQ(screen::line(con_get_y()), c.message);
    }
}

}  // namespace
