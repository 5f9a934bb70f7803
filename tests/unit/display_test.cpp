// The text console, printf, VGA modes, palette and pixels, and the start-up screens.
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "boot/screens.h"
#include "display/printf.h"
#include "display/vga.h"
#include "fakes/fake_floppy.h"
#include "fakes/fake_vga.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// clang-format off
std::string cursor() { return std::to_string(con_get_x()) + "," + std::to_string(con_get_y()); }
// clang-format on

// Backspace from column 0 goes to the full state of the row above; the cursor
// may stand on row 25, but nothing lands past the 4000 bytes of the buffer.
TEST_F(HardwareTest, ConsoleWritesWrapsScrollsAndStepsBackAndPrintfConverts)
{
    console_init(), con_clear();
    EXPECT_EQ(screen::hw_cursor(), 2000) << "past the last cell, as clearing leaves it";
    con_set_cursor(10, 20);
    for (const char code : {'K', '\0', '\t', '\x1f'}) {
        fake::port_writes.clear();
        con_putc(static_cast<uint8_t>(code));
        EXPECT_EQ(fake::port_writes, (Writes{out8(0x3D4, 14), out8(0x3D5, 6), out8(0x3D4, 15), out8(0x3D5, 0x4B)}));
    }
    con_set_cursor(0, 0), con_puts((std::string(80, 'x') + "\n" + std::string(80, 'z') + "y").c_str());
    con_set_cursor(79, 4), con_puts("bc");  // the c lands in cell (0, 5)
    con_set_color(COLOR_LIGHT_RED), con_set_cursor(0, 5), con_puts("\b\b");
    EXPECT_EQ(cursor(), "79,4");
    con_set_cursor(1, 0), con_puts("\b\b"), con_set_cursor(81, 0), con_set_cursor(0, 26);
    EXPECT_EQ(cursor(), "0,0") << "beyond row 25 or column 80: refused";
    EXPECT_EQ(
        screen::text(),
        screen::showing({{0, " " + std::string(79, 'x')}, {1, std::string(80, 'z')}, {2, "y"}, {20, "          K"}}));
    EXPECT_EQ(screen::attributes().substr(0, 1) + screen::attributes().substr(4 * 80 + 79, 2), "\x1C\x1C\x1C");
    con_set_cursor(3, 25), con_putc('X'), con_set_cursor(0, 25), con_putc('\b');
    EXPECT_EQ(cursor(), "80,24");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fake::phys(0xB8000 + 4000)), 400), std::string(400, '\0'));
    con_set_colors(COLOR_WHITE, COLOR_GREEN), con_putc('Q'), con_putc('\n');
    EXPECT_EQ(screen::text(), screen::showing({{0, "y"}, {18, "          K"}, {23, "Q"}})) << "two scrolls";
    EXPECT_EQ(screen::attributes().substr(0, 80) + screen::attributes().substr(1840),
              std::string(80, '\x1E') + std::string(160, '\x2F'));
    con_set_colors(16, 1), con_set_colors(1, 16), con_set_bg_color(200), con_set_bg_color(3);  // white on cyan
    EXPECT_EQ(con_get_color() * 100 + con_get_bg_color(), 1503);

    // Strings print whole past the 64-byte working buffer (ASan watches it); a
    // system call's strings are addresses in the caller's space.
    const std::string long_text(65, 'q');
    const auto pointer = [](const char* s) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)); };
    // clang-format off
    const struct { const char* format; uint32_t arg; std::string shown; } cases[] = {
        {"%i", 0u - 5, "-5"}, {"%i", 0x80000000u, "-2147483648"}, {"%x", 10, "0A"}, {"%x", 0xFFFFFFFFu, "FFFFFFFF"},
        {"%b", 5, "101"}, {"%c", 0x142, "B"}, {"%d%X%i", 7, "%d%X7"}, {"100%", 0, "100%"}, {"<%s>", 0, "<>"},
        {"<%s>", pointer(""), "<>"}, {"%s|", pointer(long_text.c_str()), long_text + "|"}};
    // clang-format on
    for (const auto& c : cases) {
        console_init();
        con_printf(c.format, c.arg);
        EXPECT_EQ(screen::line(0), c.shown) << c.format;
        EXPECT_EQ(con_get_x(), c.shown.size()) << c.format << ": nothing invisible after it";
    }
    console_init();
    std::strcpy(reinterpret_cast<char*>(fake::phys(0x200000)), "app");
    const uint32_t values[3] = {0x200000, 0, 0xAB};
    con_printf_values("%s[%s]%x %i %s.", values, 3);
    EXPECT_EQ(screen::line(0), "app[]AB 0 .");
}

constexpr uint32_t WINDOW = 0xA0000;
constexpr uint32_t GUARD = 1024;  // bytes checked on either side of the 64 KiB window

// The writes for `set`: CRT 0-7 unlocked first (register 3 bit 7 set, 0x11 bit 7
// clear); each attribute write after a read of Input Status 1 (width-0 entries).
Writes register_sequence(const Bytes& set)
{
    Writes s = {{0x3C2, set[0], 8}};
    // clang-format off
    auto pairs = [&](uint16_t index, size_t first, size_t count) {
        for (uint32_t i = 0; i < count; ++i) { s.insert(s.end(), {{index, i, 8}, {uint16_t(index + 1), set[first + i], 8}}); }
    };
    pairs(0x3C4, 1, 5);
    s.insert(s.end(), {{0x3D4, 3, 8}, {0x3D5, 3, 0}, {0x3D5, 0x92, 8}, {0x3D4, 0x11, 8}, {0x3D5, 0x11, 0}, {0x3D5, 0x1C, 8}});
    pairs(0x3D4, 6, 25), pairs(0x3CE, 31, 9);
    for (uint32_t i = 0; i < 21; ++i) { s.insert(s.end(), {{0x3DA, 0, 0}, {0x3C0, i, 8}, {0x3C0, set[40 + i], 8}}); }
    s.insert(s.end(), {{0x3DA, 0, 0}, {0x3C0, 0x20, 8}});
    return s;
    // clang-format on
}

class VgaTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::floppy::init_kernel_memory();
        fake::vga::attach();
        console_init();
        ASSERT_TRUE(vga_init_buffers());
        vga_set_mode(VGA_MODE_TEXT, 0);  // in case an earlier test left graphics mode
        // Reads of Input Status 1 and the CRT data port (3 reads 0x12, 0x11 0x9C) logged among the writes.
        fake::on_read(0x3DA, [](uint16_t) { return fake::port_writes.push_back({0x3DA, 0, 0}), 0u; });
        fake::on_read(0x3D5, [](uint16_t) {
            const uint32_t index = fake::writes_to(0x3D4).back();
            fake::port_writes.push_back({0x3D5, index, 0});
            return index == 3 ? 0x12u : 0x9Cu;
        });
        fake::port_writes.clear();
    }
};

TEST_F(VgaTest, GraphicsAndBackRestoresVideoMemoryPaletteAndCursorAndPixelsStayOnTheScreen)
{
    uint8_t* window = fake::phys(WINDOW);
    // clang-format off
    for (uint32_t i = 0; i < VGA_VIDEO_SAVE_BYTES; ++i) { window[i] = static_cast<uint8_t>(i * 7 + i / 256); }
    for (size_t i = 0; i < fake::vga::dac().size(); ++i) { fake::vga::dac()[i] = static_cast<uint8_t>((i * 5) % 64); }
    // clang-format on
    const Bytes text_memory(window, window + VGA_VIDEO_SAVE_BYTES);
    const fake::vga::Dac text_palette = fake::vga::dac();
    con_set_cursor(17, 9);
    vga_set_mode(VGA_MODE_GRAPHICS, 0);
    EXPECT_TRUE(Bytes(window, window + 64000) == Bytes(64000, 0) && window[64000] == text_memory[64000]);
    EXPECT_TRUE(vga_current_mode() == VGA_MODE_GRAPHICS && fake::interrupts_on);
    vga_set_mode(VGA_MODE_TEXT, 0);
    EXPECT_TRUE(vga_current_mode() == VGA_MODE_TEXT && Bytes(window, window + VGA_VIDEO_SAVE_BYTES) == text_memory &&
                fake::vga::dac() == text_palette);
    EXPECT_EQ(cursor() + " " + std::to_string(screen::hw_cursor()), "17,9 80");  // 80: CRT 14 and 15 of the text set

    Bytes set(VGA_REGISTER_SET_SIZE);
    std::iota(set.begin(), set.end(), 0);
    set[6 + 0x11] = 0x97;  // would protect 0-7
    Bytes unlocked = set;
    unlocked[6 + 3] = 0x89, unlocked[6 + 0x11] = 0x17;
    fake::port_writes.clear();
    vga_write_registers(set.data()), vga_write_registers(nullptr);
    EXPECT_EQ(fake::port_writes, register_sequence(unlocked));

    vga_set_mode(VGA_MODE_GRAPHICS, 1);  // 320 x 200, text mode kept
    // clang-format off
    const struct { int32_t count, x, y, first, bytes; } cases[] = {  // count 0: one vga_put_pixel
        {0, 320, 0, 320, 1}, {0, 321, 0, 0, 0}, {0, -1, 1, 0, 0}, {0, 0, -1, 0, 0}, {0, 319, 199, 63999, 1},
        {64000, 0, 0, 0, 64000}, {64001, 0, 0, 0, 0}, {2, 319, 199, 0, 0}, {10, -5, 0, 0, 0}, {10, 0, -1, 0, 0},
        {-4, 0, 0, 0, 0}, {0x7FFFFFFF, 1, 0, 0, 0}};
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " at " << c.x << "," << c.y);
        std::memset(fake::phys(WINDOW - GUARD), 0, VGA_VIDEO_SAVE_BYTES + 2 * GUARD);
        c.count == 0 ? vga_put_pixel(0x5A, c.x, c.y) : vga_fill(0x5A, c.count, c.x, c.y);
        Bytes expected(VGA_VIDEO_SAVE_BYTES + 2 * GUARD, 0);
        std::fill_n(expected.begin() + GUARD + c.first, c.bytes, 0x5A);
        EXPECT_TRUE(Bytes(fake::phys(WINDOW - GUARD), fake::phys(WINDOW + VGA_VIDEO_SAVE_BYTES + GUARD)) == expected);
    }
}

// A progress step past 79 blocks or with 76 characters or more is dropped whole; without a splash
// picture the start-up screen stays for the five seconds.
TEST_F(HardwareTest, StartUpScreens)
{
    console_init();
    boot_banner();
    const std::string text75(75, 't'), text76(76, 'u');
    // clang-format off
    const struct { const char* text; int32_t blocks, bar_after; std::string status_after; } steps[] = {
        {"Starting", 70, 72, "Starting..."}, {text75.c_str(), 7, 79, text75 + "..."}, {text76.c_str(), 0, 79, text75 + "..."},
        {nullptr, 1, 79, text75 + "..."}, {"Overflow", 0x7FFFFFFF, 79, text75 + "..."}, {"Beyond", 1, 79, text75 + "..."}};
    // clang-format on
    for (const auto& s : steps) {
        progress_step(s.text, s.blocks);
        EXPECT_EQ(std::to_string(progress_blocks()) + " " + screen::line(14),
                  std::to_string(s.bar_after) + " " + s.status_after);
        EXPECT_EQ(screen::row(12),
                  ('\xBA' + std::string(78, ' ') + '\xBA').replace(1, s.bar_after, s.bar_after, '\xDB').substr(0, 80));
    }
    fake::floppy::start_with_disk(fake::floppy::make_image({}));
    int ticks = 0;
    fake::on_relax = [&, tick = fake::on_relax] { tick(), ++ticks; };
    boot_splash();
    EXPECT_GE(ticks, 500);
}

}  // namespace
