// The text console, formatted printing, VGA mode switching, palette and
// pixels, and the start-up screens, read back from the fake text buffer,
// video memory, DAC and port bus.
#include <cstring>
#include <string>
#include <vector>

#include "boot/screens.h"
#include "display/console.h"
#include "display/printf.h"
#include "display/vga.h"
#include "fakes/bitmap.h"
#include "fakes/fake_floppy.h"
#include "fakes/fake_vga.h"
#include "fakes/hw_test.h"
#include "fakes/screen.h"
#include "mm/vmm.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t NORMAL = 0x1E;  // yellow on blue

class DisplayTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        console_init();
        fake::port_writes.clear();
    }
};

std::string cursor()
{
    return std::to_string(con_get_x()) + "," + std::to_string(con_get_y());
}

// Every con_putc ends by programming the hardware cursor, high byte first;
// control codes print nothing. A full row defers its wrap to the next
// character; the cursor may stand on row 25, but nothing is written past the
// 4000 bytes of the text buffer. Backspace from column 0 goes to the full
// state of the row above and blanks the cell it stood on, in the current colour.
TEST_F(DisplayTest, ConsoleWritesWrapsAndStepsBack)
{
    con_set_colors(COLOR_WHITE, COLOR_RED);
    con_set_cursor(80, 25);  // the cursor's old place must not matter
    con_clear();
    EXPECT_EQ(screen::attributes(), std::string(2000, '\x4F'));
    EXPECT_EQ(cursor() + " " + std::to_string(screen::hw_cursor()), "0,0 2000");  // just past the last cell
    con_set_colors(COLOR_YELLOW, COLOR_BLUE);
    con_set_cursor(10, 20);
    for (char code : {'K', '\0', '\a', '\t', '\r', '\x1f'}) {
        fake::port_writes.clear();
        con_putc(static_cast<uint8_t>(code));
        EXPECT_EQ(fake::port_writes, (Writes{out8(0x3D4, 14), out8(0x3D5, 6), out8(0x3D4, 15), out8(0x3D5, 0x4B)}));
    }
    con_set_cursor(0, 0);
    con_puts(std::string(80, 'x').c_str());
    EXPECT_EQ(cursor(), "80,0");
    con_puts((std::string("\n") + std::string(80, 'z') + "y").c_str());
    con_set_cursor(79, 4);
    con_puts("bc");  // the c lands in cell (0, 5)
    con_set_color(COLOR_LIGHT_RED);
    con_set_cursor(0, 5);
    con_putc('\b');
    EXPECT_EQ(cursor(), "80,4");
    con_putc('\b');
    con_set_cursor(1, 0);
    con_puts("\b\b");
    EXPECT_EQ(cursor(), "0,0");
    EXPECT_EQ(
        screen::text(),
        screen::showing({{0, " " + std::string(79, 'x')}, {1, std::string(80, 'z')}, {2, "y"}, {20, "          K"}}));
    EXPECT_EQ(screen::attributes().substr(4 * 80 + 79, 2) + screen::attributes().substr(0, 1), "\x1C\x1C\x1C");
    con_set_cursor(81, 0);
    con_set_cursor(0, 26);
    EXPECT_EQ(cursor(), "0,0") << "beyond row 25 or column 80: refused";
    con_set_cursor(3, 25);
    con_putc('X');
    con_set_cursor(0, 25);
    con_putc('\b');
    EXPECT_EQ(cursor(), "80,24");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fake::phys(0xB8000 + 4000)), 400), std::string(400, '\0'));
}

// Rows move up exactly once, keeping their attributes; the new last row is
// blank in the current attribute. Colour setters refuse values beyond 15.
TEST_F(DisplayTest, ConsoleScrollsOnceAndKeepsItsColours)
{
    const struct {
        uint32_t x, y;
        int ch;  // -1: con_scroll
        const char *last_line, *cursor;
    } cases[] = {
        {80, 24, 'Q', "Q", "1,24"}, {5, 24, '\n', "", "0,24"}, {80, 25, '\n', "", "0,24"}, {7, 3, -1, "", "0,24"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ch);
        console_init();
        std::string expected;
        for (uint32_t y = 0; y < 25; ++y) {
            con_set_cursor(0, y);
            con_putc(static_cast<uint8_t>('A' + y));
            expected += y == 0 ? "" : std::string(1, static_cast<char>('A' + y)) + '\n';
        }
        con_set_colors(COLOR_WHITE, COLOR_GREEN);
        con_set_cursor(c.x, c.y);
        c.ch < 0 ? con_scroll() : con_putc(static_cast<uint8_t>(c.ch));
        EXPECT_EQ(screen::text(), expected + c.last_line + '\n');
        EXPECT_EQ(screen::attributes(), std::string(1920, NORMAL) + std::string(80, '\x2F'));
        EXPECT_EQ(cursor(), c.cursor);
    }
    con_set_colors(16, 1);
    con_set_colors(1, 16);
    con_set_color(16);
    con_set_bg_color(200);
    con_set_bg_color(COLOR_RED);
    EXPECT_EQ(con_get_color() * 100 + con_get_bg_color(), 1504);
}

// The screen's text up to its last non-blank line.
std::string shown()
{
    std::string text = screen::text();
    return text.erase(text.find_last_not_of('\n') + 1);
}

// %c takes the low byte and acts as con_putc; a % before anything but c, s,
// i, x, b prints itself, consumes no argument, and the next character is read
// on its own. Strings of any length print whole past the 64-byte working
// buffer (ASan watches the stack).
TEST_F(DisplayTest, PrintfConversionsAndFallThrough)
{
    const std::string long_text = std::string(65, 'q');
    // clang-format off
    const struct { const char* format; uint32_t arg; std::string shown; } cases[] = {
        {"%i", 0, "0"}, {"%i", 0u - 5, "-5"}, {"%i", 0x80000000u, "-2147483648"},
        {"%x", 0, "00"}, {"%x", 10, "0A"}, {"%x", 256, "100"}, {"%x", 0xFFFFFFFFu, "FFFFFFFF"},
        {"%b", 0, "0"}, {"%b", 5, "101"}, {"%b", 0xFFFFFFFFu, std::string(32, '1')},
        {"%c", 0x142, "B"}, {"ab%cc", '\n', "ab\nc"},
        {"%d%u%X%i", 7, "%d%u%X7"}, {"%%i", 7, "%7"}, {"100%", 0, "100%"},
        {"<%s>", 0, "<>"}, {"<%s>", static_cast<uint32_t>(reinterpret_cast<uintptr_t>("")), "<>"}, {"%s|", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(long_text.c_str())),
                            long_text + "|"}};
    // clang-format on
    for (const auto& c : cases) {
        console_init();
        con_printf(c.format, c.arg);
        EXPECT_EQ(shown(), c.shown) << c.format;
        EXPECT_EQ(con_get_x(), c.shown.size() - c.shown.rfind('\n') - 1) << c.format << ": nothing invisible after it";
    }
    console_init();
    con_printf(nullptr, 1, 2);
    // A system call hands over three registers' values; strings are addresses
    // in the caller's address space, and missing values count as 0.
    std::strcpy(reinterpret_cast<char*>(fake::phys(0x200000)), "app");
    const uint32_t values[3] = {0x200000, 0, 0xAB};
    con_printf_values("%s[%s]%x %i %s.", values, 3);
    EXPECT_EQ(shown(), "app[]AB 0 .");
}

// The converters fit their minimum buffers and write their own terminator,
// apart from int_to_hex with two or more digits: that is the caller's zero fill.
TEST(IntToText, ConvertersFitTheirMinimumBuffers)
{
    const auto convert = [](auto converter, uint32_t value, size_t size, char fill = 'Z') {
        std::string out(size, fill);
        converter(value, out.data());
        return out;
    };
    EXPECT_EQ(convert(int_to_dec, 0x80000000u, 12), std::string("-2147483648\0", 12));
    EXPECT_EQ(convert(int_to_bin, 0xFFFFFFFFu, 33), std::string(32, '1') + '\0');
    EXPECT_EQ(convert(int_to_hex, 0xC, 9), std::string("0C\0ZZZZZZ", 9));
    EXPECT_EQ(convert(int_to_hex, 0x1234, 9), "1234ZZZZZ");
    EXPECT_EQ(convert(int_to_hex, 0x89ABCDEFu, 9, '\0'), std::string("89ABCDEF\0", 9));
}

// ---- VGA ----

constexpr uint32_t WINDOW = 0xA0000;
constexpr uint32_t GUARD = 1024;  // bytes checked on either side of the 64 KiB window

// The writes vga_write_registers makes for `set`: miscellaneous output,
// sequencer 0-4, CRT 0-24 after unlocking 0-7 (register 3 bit 7 set, 0x11
// bit 7 clear, each read first), graphics 0-8, attribute 0-20 each after a
// read of Input Status 1, then video enabled. Reads are width-0 entries.
Writes register_sequence(const Bytes& set)
{
    Writes s = {{0x3C2, set[0], 8}};
    auto pairs = [&](uint16_t index, size_t first, size_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            s.insert(s.end(), {{index, i, 8}, {static_cast<uint16_t>(index + 1), set[first + i], 8}});
        }
    };
    pairs(0x3C4, 1, 5);
    s.insert(s.end(), {{0x3D4, 3, 8}, {0x3D5, 3, 0}, {0x3D5, 0x92, 8}, {0x3D4, 0x11, 8}, {0x3D5, 0x11, 0}});
    s.push_back({0x3D5, 0x1C, 8});
    pairs(0x3D4, 6, 25);
    pairs(0x3CE, 31, 9);
    for (uint32_t i = 0; i < 21; ++i) {
        s.insert(s.end(), {{0x3DA, 0, 0}, {0x3C0, i, 8}, {0x3C0, set[40 + i], 8}});
    }
    s.insert(s.end(), {{0x3DA, 0, 0}, {0x3C0, 0x20, 8}});
    return s;
}

Bytes window_bytes()
{
    const uint8_t* p = fake::phys(WINDOW - GUARD);
    return {p, p + VGA_VIDEO_SAVE_BYTES + 2 * GUARD};
}

class VgaTest : public DisplayTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake::floppy::init_kernel_memory();
        fake::vga::attach();
        console_init();
        ASSERT_TRUE(vga_init_buffers());
        vga_set_mode(VGA_MODE_TEXT, 0);  // in case an earlier test left graphics mode
        // Reads of Input Status 1 and of the CRT data port (register 3 reads
        // 0x12, 0x11 reads 0x9C) logged among the writes.
        fake::on_read(0x3DA, [](uint16_t) {
            fake::port_writes.push_back({0x3DA, 0, 0});
            return 0u;
        });
        fake::on_read(0x3D5, [](uint16_t) {
            const uint32_t index = fake::writes_to(0x3D4).back();
            fake::port_writes.push_back({0x3D5, index, 0});
            return index == 3 ? 0x12u : 0x9Cu;
        });
        fake::port_writes.clear();
    }
};

TEST_F(VgaTest, GraphicsAndBackRestoresVideoMemoryPaletteAndCursor)
{
    uint8_t* window = fake::phys(WINDOW);
    for (uint32_t i = 0; i < VGA_VIDEO_SAVE_BYTES; ++i) {
        window[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    const Bytes text_memory(window, window + VGA_VIDEO_SAVE_BYTES);
    for (size_t i = 0; i < fake::vga::dac().size(); ++i) {
        fake::vga::dac()[i] = static_cast<uint8_t>((i * 5) % 64);
    }
    const fake::vga::Dac text_palette = fake::vga::dac();
    con_set_cursor(17, 9);

    vga_set_mode(VGA_MODE_GRAPHICS, 0);
    EXPECT_EQ(vga_current_mode(), VGA_MODE_GRAPHICS);
    EXPECT_EQ(fake::writes_to(0x3C0).back(), 0x20u);
    EXPECT_EQ(vga_width() * 1000 + vga_height(), 320200);
    // The default palette, 6-bit: text colours 1, 6 and 15, the grey ramp's ends, black at the end.
    const fake::vga::Dac& dac = fake::vga::dac();
    EXPECT_EQ(Bytes(dac.begin() + 3, dac.begin() + 6), (Bytes{0, 0, 42}));
    EXPECT_EQ(Bytes(dac.begin() + 18, dac.begin() + 21), (Bytes{42, 21, 0}));
    EXPECT_EQ(Bytes(dac.begin() + 45, dac.begin() + 48), (Bytes{63, 63, 63}));
    EXPECT_EQ(dac[16 * 3] * 100 + dac[31 * 3], 63);
    EXPECT_EQ(Bytes(dac.begin() + 248 * 3, dac.end()), Bytes(24, 0));
    for (size_t i = 0; i < dac.size(); ++i) {
        ASSERT_EQ(dac[i] * 4, vga_default_palette()[i]) << i;
    }
    EXPECT_EQ(Bytes(window, window + 64000), Bytes(64000, 0));
    EXPECT_EQ(window[64000], text_memory[64000]);  // only the screen is cleared
    EXPECT_TRUE(fake::interrupts_on);

    vga_set_mode(VGA_MODE_TEXT, 0);
    EXPECT_EQ(vga_current_mode(), VGA_MODE_TEXT);
    EXPECT_TRUE(Bytes(window, window + VGA_VIDEO_SAVE_BYTES) == text_memory);
    EXPECT_TRUE(fake::vga::dac() == text_palette);
    EXPECT_EQ(con_get_x() * 100 + con_get_y(), 1709u);
    EXPECT_EQ(screen::hw_cursor(), 80);  // CRT registers 14 and 15 of the text set

    // Whatever a set says, CRT registers 0-7 go out unlocked.
    Bytes set(VGA_REGISTER_SET_SIZE);
    for (size_t i = 0; i < set.size(); ++i) {
        set[i] = static_cast<uint8_t>(i);
    }
    set[6 + 0x11] = 0x97;  // would protect 0-7
    Bytes unlocked = set;
    unlocked[6 + 3] = 0x89;
    unlocked[6 + 0x11] = 0x17;
    fake::port_writes.clear();
    vga_write_registers(set.data());
    vga_write_registers(nullptr);
    EXPECT_EQ(fake::port_writes, register_sequence(unlocked));
}

// In text mode: dims only touches no port and no memory, mode 0 returns at
// once (interrupts untouched), and an unknown mode only prints the error.
// Without its save buffers graphics mode is refused: only the dimensions change.
TEST_F(VgaTest, RequestsThatLeaveTheAdapterInTextMode)
{
    const struct {
        uint32_t mode;
        uint8_t dims_only;
        bool interrupts_after;
        const char* printed;
    } cases[] = {
        {1, 1, true, ""}, {0, 0, false, ""}, {0, 1, false, ""}, {2, 0, true, "[KVALDBG] : VGA Internal Error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << int{c.dims_only});
        console_init();
        fake::port_writes.clear();
        fake::interrupts_on = false;
        const Bytes before = window_bytes();
        vga_set_mode(c.mode, c.dims_only);
        EXPECT_EQ(vga_current_mode(), VGA_MODE_TEXT);
        EXPECT_EQ(fake::interrupts_on, c.interrupts_after);
        EXPECT_EQ(screen::line(0), c.printed);
        EXPECT_TRUE(window_bytes() == before);
        EXPECT_EQ(fake::port_writes.size(), std::string(c.printed).size() * 4);  // only the console's cursor
    }

    const uint32_t directory = vmm_kernel_directory();
    ASSERT_EQ(vmm_unmap_free(VGA_VIDEO_SAVE_BUFFER, VGA_VIDEO_SAVE_PAGES, directory), VMM_OK);
    ASSERT_EQ(vmm_unmap_free(VGA_PALETTE_SAVE_BUFFER, 1, directory), VMM_OK);
    ASSERT_EQ(vmm_alloc_map(VGA_PALETTE_SAVE_BUFFER, 1, false, directory), VMM_OK);  // in the way
    const uint32_t free_frames = pmm_free_size(true);
    EXPECT_FALSE(vga_init_buffers());
    EXPECT_EQ(pmm_free_size(true), free_frames);
    EXPECT_THROW(fake::translate(VGA_VIDEO_SAVE_BUFFER), fake::PageFault);
    const Bytes before = window_bytes();
    fake::port_writes.clear();
    vga_set_mode(VGA_MODE_GRAPHICS, 0);
    vga_set_mode(VGA_MODE_TEXT, 0);
    EXPECT_EQ(vga_current_mode(), VGA_MODE_TEXT);
    EXPECT_TRUE(fake::port_writes.empty());
    EXPECT_TRUE(window_bytes() == before);
}

// The shadow keeps 6-bit values: 252 and 255 are the same colour, and the
// first of them is found. Only the expected bytes of the window (and its
// surroundings) change.
TEST_F(VgaTest, ColoursPixelsAndFills)
{
    Bytes bgrx(256 * 4, 0x40);
    std::memcpy(&bgrx[3 * 4], "\xFC\xFC\xFC", 3);
    std::memcpy(&bgrx[5 * 4], "\x30\x20\x10\xEE", 4);  // blue, green, red, reserved
    std::memcpy(&bgrx[9 * 4], "\xFF\xFF\xFF", 3);
    vga_load_palette_bgrx(bgrx.data(), 256);
    EXPECT_EQ(vga_find_color(0x00FFFFFF, 7), 3);
    EXPECT_EQ(vga_find_color(0x00102030, 7), 5);
    EXPECT_EQ(vga_find_color(0x00123456, 7), 7);
    EXPECT_EQ(Bytes(vga_palette_shadow() + 15, vga_palette_shadow() + 18), (Bytes{4, 8, 12}));
    EXPECT_EQ(Bytes(fake::vga::dac().begin() + 15, fake::vga::dac().begin() + 18), (Bytes{4, 8, 12}));

    vga_set_mode(VGA_MODE_GRAPHICS, 1);  // 320 x 200, text mode kept
    const struct {
        int32_t count;  // 0: one vga_put_pixel
        int32_t x, y;
        int32_t first, bytes;  // what changes
    } cases[] = {
        {0, 320, 0, 320, 1},     {0, 321, 0, 0, 0},        {0, -1, 0, 0, 0},        {0, -1, 1, 0, 0},
        {0, 0, -1, 0, 0},        {0, 319, 199, 63999, 1},  {64000, 0, 0, 0, 64000}, {64001, 0, 0, 0, 0},
        {1, 319, 199, 63999, 1}, {2, 319, 199, 0, 0},      {10, -5, 0, 0, 0},       {10, 0, -1, 0, 0},
        {-4, 0, 0, 0, 0},        {0x7FFFFFFF, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " at " << c.x << "," << c.y);
        std::memset(fake::phys(WINDOW - GUARD), 0, VGA_VIDEO_SAVE_BYTES + 2 * GUARD);
        c.count == 0 ? vga_put_pixel(0x5A, c.x, c.y) : vga_fill(0x5A, c.count, c.x, c.y);
        Bytes expected(VGA_VIDEO_SAVE_BYTES + 2 * GUARD, 0);
        std::fill_n(expected.begin() + GUARD + c.first, c.bytes, 0x5A);
        EXPECT_TRUE(window_bytes() == expected);
    }
}

// ---- the start-up screens ----

// A step that would pass 79 blocks, or whose text has 76 characters or more,
// is dropped whole.
TEST_F(DisplayTest, ProgressStepsAddBlocksAndDropWhatDoesNotFit)
{
    boot_banner();
    progress_step("Starting", 70);  // the banner drew two
    const std::string text75(75, 't'), text76(76, 'u');
    // clang-format off
    const struct { const char* text; int32_t blocks, bar_after; std::string status_after; } steps[] = {
        {"Starting", 10, 72, "Starting..."}, {"Drivers", 0, 72, "Drivers..."},
        {text75.c_str(), 0, 72, text75 + "..."}, {text76.c_str(), 0, 72, text75 + "..."},
        {nullptr, 1, 72, text75 + "..."}, {"Overflow", 0x7FFFFFFF, 72, text75 + "..."},
        {"Last", 7, 79, "Last..."}, {"Beyond", 1, 79, "Last..."}};
    // clang-format on
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text != nullptr ? s.text : "null");
        progress_step(s.text, s.blocks);
        EXPECT_EQ(progress_blocks(), s.bar_after);
        EXPECT_EQ(screen::line(14), s.status_after);
        EXPECT_EQ(screen::row(12).substr(1, 78),
                  std::string(std::min(s.bar_after, 78), '\xDB') + std::string(78 - std::min(s.bar_after, 78), ' '));
    }
    EXPECT_EQ(screen::row(12), '\xBA' + std::string(79, '\xDB'));  // the last block covers the right edge
}

// The splash is in graphics mode for the whole five-second wait, then the
// text screen and palette come back; without the file the start-up screen
// simply stays.
TEST_F(DisplayTest, SplashShowsThePictureDuringTheWaitThenTheTextScreen)
{
    for (const bool with : {true, false}) {
        SCOPED_TRACE(with);
        fake::reset();
        fake::floppy::start_with_disk(
            fake::floppy::make_image({{with ? "SPLASH.BMP" : "OTHER.BMP", bitmap::make({288, 164, 164})}}));
        fake::vga::attach();
        console_init();
        boot_banner();
        ASSERT_TRUE(vga_init_buffers());
        fake::vga::dac()[40] = 0x15;
        const fake::vga::Dac text_palette = fake::vga::dac();
        const std::string text = screen::text();
        int graphics_ticks = 0, ticks = 0;
        fake::on_relax = [&, tick = fake::on_relax] {
            tick();
            ++ticks;
            graphics_ticks += vga_current_mode() == VGA_MODE_GRAPHICS ? 1 : 0;
        };
        boot_splash();
        EXPECT_GE(ticks, 500);
        EXPECT_EQ(graphics_ticks >= 500, with) << graphics_ticks;
        EXPECT_TRUE(vga_current_mode() == VGA_MODE_TEXT && fake::vga::dac() == text_palette);
        EXPECT_EQ(screen::text(), text);
    }
}

}  // namespace
