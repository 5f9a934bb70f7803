// bmp_render on whole files (input layout: README.md).
#include "display/bmp.h"
#include "display/vga.h"
#include "drivers/floppy.h"
#include "drivers/floppy_cache.h"
#include "fakes/fake_vga.h"
#include "fs/fat12.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The DAC, the save buffers and text mode are set up only when fuzz::start returns true.
    if (fuzz::start(false)) {
        fake::vga::attach();
        fuzz::check(vga_init_buffers(), "no save buffers for graphics mode");
        vga_set_mode(VGA_MODE_TEXT, 0);
    }
    // A file longer than (FAT_LAST_CLUSTER - 1) sectors is refused before any disk is made.
    if (size > (FAT_LAST_CLUSTER - 1) * SECTOR_SIZE) {
        return -1;
    }
    fuzz::disk::make("PIC     BMP", data, size, static_cast<uint32_t>(size));
    fuzz::check(floppy_refresh(), "the caches of a sound disk did not load");
    // Bytes 6 to 9 (the BMP header's reserved fields) pick the position: the low half modulo width
    // + 1 gives x, the high half modulo height + 1 gives y, so each runs from 0 to the screen's
    // edge. A file under 10 bytes draws at 0, 0.
    const uint32_t reserved = size >= 10 ? fuzz::Input{data + 6, 4}.number(4) : 0;
    const uint32_t heap_before = fuzz::heap_blocks();
    char path[] = "a:\\PIC.BMP";
    const int32_t result =
        bmp_render(path, static_cast<int32_t>((reserved & 0xFFFF) % (VGA_GRAPHICS_WIDTH + 1)),
                   static_cast<int32_t>((reserved >> 16) % (VGA_GRAPHICS_HEIGHT + 1)), 0, VGA_MODE_GRAPHICS);
    fuzz::check(
        result == BMP_OK || result == BMP_ERR_UNREADABLE || result == BMP_ERR_NO_MEMORY || result == BMP_ERR_NOT_BITMAP,
        "bmp_render returned what it never returns");
    fuzz::check((result == BMP_OK) == (vga_current_mode() == VGA_MODE_GRAPHICS),
                "graphics mode after a refusal, or text mode after success");
    fuzz::check(!fuzz::disk::motor_running(), "bmp_render left the motor on");
    fuzz::check_no_leak(heap_before, "bmp_render kept a heap block");
    // Text mode again, so the next input starts in the mode the first one did.
    vga_set_mode(VGA_MODE_TEXT, 0);
    return 0;
}
