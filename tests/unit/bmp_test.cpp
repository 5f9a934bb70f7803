// The bitmap renderer on an mkfs.fat/mtools image, drawn into the fake video memory and DAC.
#include "display/bmp.h"

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "display/console.h"
#include "display/vga.h"
#include "fakes/bitmap.h"
#include "fakes/fake_floppy.h"
#include "fakes/fake_vga.h"
#include "fakes/hw_test.h"
#include "fs/fat12.h"
#include "mm/heap.h"

namespace {

using bitmap::make;

constexpr uint32_t WINDOW = 0xA0000;
constexpr uint32_t LONG_SIZE = 1078 + 2 * 4;  // three clusters, the last one mostly unused

class BmpTest : public HardwareTest {
protected:
    void SetUp() override
    {
        static const std::vector<uint8_t> clean_image = [] {
            const std::string full = make({320, 200, 200}), small = make({4, 4, 4});
            // clang-format off
            return fake::floppy::make_image({
                {"PICS/", ""}, {"PICS/FULL.BMP", full}, {"SMALL.BMP", make({3, 2, 2})}, {"ZERO.BMP", make({0, 0, 0})},
                {"ONE.BMP", make({1, 1, 1})}, {"SIG.BMP", make({4, 4, 4, 8, "BN"})}, {"RGB.BMP", make({4, 4, 4, 24})},
                {"WIDE.BMP", make({321, 1, 1})}, {"HIGH.BMP", make({1, 201, 201})}, {"TOPDOWN.BMP", make({320, -200u, 200})},
                {"TOPDN36.BMP", make({0, -36u, 0})}, {"VAST.BMP", make({0xFFFFFFF0u, 0, 0})},  // TOPDN36: only the header test stops it
                {"SHORT.BMP", full.substr(0, 1078 + 32000)}, {"NOPAL.BMP", small.substr(0, 600)},  // rows, colour table cut
                {"TINY.BMP", small.substr(0, 20)}, {"HUGE.BMP", make({1, 1, 1}) + std::string(210000, 'x')},  // > the heap
                {"CHAIN.BMP", make({32, 32, 32})}, {"LONG.BMP", make({4, 2, 2})},
            });
            // clang-format on
        }();
        HardwareTest::SetUp();
        fake::floppy::start_with_disk(clean_image);
        fake::vga::attach();
        console_init();
        ASSERT_TRUE(vga_init_buffers());
        vga_set_mode(VGA_MODE_TEXT, 0);
        image = clean_image;
    }

    void TearDown() override { vga_set_mode(VGA_MODE_TEXT, 0); }

    static int32_t render(std::string path, int32_t x, int32_t y, uint32_t background = 0)
    {
        return bmp_render(path.data(), x, y, background, VGA_MODE_GRAPHICS);
    }

    static uint8_t at(int32_t x, int32_t y) { return fake::phys(WINDOW)[y * 320 + x]; }

    std::vector<uint8_t> image;
};

// Every refusal leaves text mode, the DAC, video memory and the heap as they
// were, and the motor off.
TEST_F(BmpTest, RefusalsLeaveTextModeAndReleaseEverything)
{
    // clang-format off
    const struct { const char* path; int32_t x, y; int32_t result; } cases[] = {
        {nullptr, 0, 0, -18}, {"", 0, 0, -18}, {"small.bmp", 321, 0, -18}, {"small.bmp", 0, 201, -18}, {"small.bmp", -1, 0, -18},
        {"small.bmp", 0, -1, -18}, {"missing.bmp", 0, 0, -3}, {"a:\\pics", 0, 0, -3}, {"a:\\nodir\\full.bmp", 0, 0, -3},
        {"huge.bmp", 0, 0, -6}, {"sig.bmp", 0, 0, -20}, {"rgb.bmp", 0, 0, -20}, {"wide.bmp", 0, 0, -20}, {"high.bmp", 0, 0, -20},
        {"a:\\pics\\full.bmp", 1, 0, -20}, {"a:\\pics\\full.bmp", 0, 1, -20}, {"one.bmp", 320, 0, -20}, {"topdown.bmp", 0, 0, -20},
        {"topdn36.bmp", 0, 36, -20}, {"vast.bmp", 32, 0, -20},  // a height that would wrap round to 0, a width to 16
        {"short.bmp", 0, 0, -20}, {"nopal.bmp", 0, 0, -20}, {"tiny.bmp", 0, 0, -20},
        // clang-format on
    };
    for (size_t i = 0; i < fake::vga::dac().size(); ++i) {
        fake::vga::dac()[i] = static_cast<uint8_t>(i % 61);
    }
    const fake::vga::Dac text_palette = fake::vga::dac();
    std::memset(fake::phys(WINDOW), 0x33, 65536);
    const uint32_t blocks = heap_control_block()->used_blocks;
    const auto refused = [&](const char* path, int32_t x, int32_t y, int32_t expected) {
        SCOPED_TRACE(testing::Message() << (path != nullptr ? path : "null") << " at " << x << "," << y);
        const int32_t result = path != nullptr ? render(path, x, y) : bmp_render(nullptr, 0, 0, 0, 1);
        EXPECT_EQ((std::tuple{result, vga_current_mode(), fake::vga::dac() == text_palette,
                              fake::phys(WINDOW)[0] + fake::phys(WINDOW)[65535],
                              uint32_t{heap_control_block()->used_blocks}, fake::floppy::motor_on()}),
                  (std::tuple{expected, VGA_MODE_TEXT, true, 0x66, blocks, false}));
    };
    for (const auto& c : cases) {
        refused(c.path, c.x, c.y, c.result);
    }
    // With no save buffers graphics mode cannot be entered: a file it would draw is refused for want of memory.
    ASSERT_FALSE(vga_init_buffers());  // their addresses are taken already: this time there are none
    refused("small.bmp", 0, 0, -6);
}

// Rows go top to bottom (a 3 x 2 picture's second stored row is its top row) on the first palette entry
// with the background colour (5 is the first black, 8 is (128, 8, 8)), else index 0; row padding is
// never drawn; the DAC holds the file's palette.
TEST_F(BmpTest, PicturesStandOnTheBackgroundInTheirOwnPalette)
{
    // clang-format off
    const struct { const char* path; int32_t x, y; uint32_t background; uint8_t index; int32_t width, height; } cases[] = {
        {"A:\\PICS\\FULL.BMP", 0, 0, 0x000000, 5, 320, 200}, {"small.bmp", 5, 7, 0x000000, 5, 3, 2},
        {"small.bmp", 317, 198, 0x800808, 8, 3, 2}, {"small.bmp", 0, 0, 0x00FF00, 0, 3, 2}, {"zero.bmp", 320, 200, 0x000000, 5, 0, 0},
        // clang-format on
    };
    const uint32_t blocks = heap_control_block()->used_blocks;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " on " << c.background);
        ASSERT_EQ(render(c.path, c.x, c.y, c.background), 0);
        EXPECT_EQ((std::tuple{uint32_t{heap_control_block()->used_blocks}, vga_current_mode()}),
                  (std::tuple{blocks, VGA_MODE_GRAPHICS}))
            << "the file's buffer went back";
        int wrong = 0;
        for (int32_t i = 0; i < 320 * 200; ++i) {
            const int32_t x = i % 320, y = i / 320;
            const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
            wrong += at(x, y) != (inside ? bitmap::pixel(x - c.x, c.y + c.height - 1 - y) : c.index) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t red = bitmap::is_black(i) ? 0 : 32, blue_green = bitmap::is_black(i) ? 0 : i >> 2;
            const uint8_t* entry = &fake::vga::dac()[i * 3];
            ASSERT_EQ(entry[0] * 10000 + entry[1] * 100 + entry[2], red * 10000 + blue_green * 101) << i;
        }
        vga_set_mode(VGA_MODE_TEXT, 0);
    }
}

// A chain that breaks or loops before the file is complete fails once the buffer exists; one that runs
// on past the file's size (into another file) adds nothing, nor does the last cluster's tail land past it.
TEST_F(BmpTest, ChainsThatBreakOrLoopFailAndChainsThatRunOnStoreOnlyTheFile)
{
    const uint16_t second = fat_chain("chain.bmp")[1];  // of five
    const uint32_t blocks = heap_control_block()->used_blocks;
    for (const uint16_t next : {uint16_t{0xFF7}, second}) {
        std::vector<uint8_t> damaged = image;
        fake::floppy::set_fat_entry(damaged, second, next);
        ASSERT_TRUE(fake::floppy::change_disk(damaged));
        EXPECT_EQ(render("chain.bmp", 0, 0), -3) << next;
        EXPECT_EQ(heap_control_block()->used_blocks, blocks);
    }
    fake::floppy::set_fat_entry(image, fat_chain("long.bmp").back(), fat_chain("a:\\pics\\full.bmp")[0]);
    ASSERT_TRUE(fake::floppy::change_disk(image));
    // The renderer's two buffers take the places of these two, just below the canary.
    void* sector = heap_alloc(513);
    void* file = heap_alloc(LONG_SIZE + 10);
    auto* canary = static_cast<uint8_t*>(heap_alloc(4096));
    std::memset(canary, 0xAA, 4096);
    heap_free(sector);
    heap_free(file);
    ASSERT_EQ(render("long.bmp", 0, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(canary), 4096), std::string(4096, '\xAA'));
    EXPECT_EQ((std::array{at(0, 0), at(3, 1), at(4, 1)}),
              (std::array<uint8_t, 3>{bitmap::pixel(0, 1), bitmap::pixel(3, 0), 5}));
}

}  // namespace
