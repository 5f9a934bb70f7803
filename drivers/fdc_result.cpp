// Reading a READ DATA's result phase: ST0 and ST1 tell how the command
// ended, C, H and R where the controller stopped, N the sector size it used.
#include "drivers/fdc_result.h"

#include "drivers/dma.h"
#include "drivers/floppy_geometry.h"

namespace {

// ST0 bits 7-6, the interrupt code, and the ST1 flag a read sets when it
// runs off the end of the track before the DMA count ran out.
constexpr uint8_t ST0_INTERRUPT_CODE = 0xC0;
constexpr uint8_t ST0_NORMAL_TERMINATION = 0x00;
constexpr uint8_t ST0_ABNORMAL_TERMINATION = 0x40;
constexpr uint8_t ST1_END_OF_CYLINDER = 0x80;

constexpr uint32_t BLOCKS_PER_CYLINDER = FLOPPY_HEADS * FLOPPY_TRACK_SECTORS;
// The channel is armed for one track's bytes, so no READ DATA moves more.
constexpr uint32_t DMA_TRACK_BLOCKS = DMA_TRACK_BYTES / SECTOR_SIZE;

// How many blocks from `first` a READ DATA that ended well moved. Its result
// names the sector after the last one moved (the result-phase table: R + 1,
// or at the end of a track R = 1 on the other head or the next cylinder),
// except that a sector with a deleted data mark ends the read with its own
// address. The difference is trusted only while it is one the transfer could
// have made - at least 1 and at most the channel's count - and the blocks
// beyond the cylinder are not counted: the 82077AA stops a multi-track read
// at the end of head 1. Any other answer vouches for the first sector alone.
uint16_t fdc_read_delivered(uint32_t first, const uint8_t (&result)[READ_RESULT_BYTES])
{
    const uint8_t cylinder = result[3];
    const uint8_t head = result[4];
    const uint8_t sector = result[5];
    if (head >= FLOPPY_HEADS || sector == 0 || sector > FLOPPY_TRACK_SECTORS) {
        return 1;
    }
    const uint32_t after = chs_to_lba(head, cylinder, sector);
    if (after <= first || after - first > DMA_TRACK_BLOCKS) {
        return 1;
    }
    const uint32_t cylinder_end = (first / BLOCKS_PER_CYLINDER + 1) * BLOCKS_PER_CYLINDER;
    return static_cast<uint16_t>((after < cylinder_end ? after : cylinder_end) - first);
}

// How many blocks from `first` a READ DATA that ended in error delivered
// intact. A CRC error, a missing data mark or a sector not found stops the
// controller on the failing sector, and its result names that sector: the
// ones before it came through, and the failing one itself (or the stale
// bytes where it would have landed) must not be served. 0 when the result
// names the asked sector, or a place the run could not have reached.
uint16_t fdc_read_before_failure(uint32_t first, const uint8_t (&result)[READ_RESULT_BYTES])
{
    const uint8_t head = result[4];
    const uint8_t sector = result[5];
    if (head >= FLOPPY_HEADS || sector == 0 || sector > FLOPPY_TRACK_SECTORS) {
        return 0;
    }
    const uint32_t failed = chs_to_lba(head, result[3], sector);
    const uint32_t cylinder_end = (first / BLOCKS_PER_CYLINDER + 1) * BLOCKS_PER_CYLINDER;
    if (failed <= first || failed >= cylinder_end || failed - first > DMA_TRACK_BLOCKS) {
        return 0;
    }
    return static_cast<uint16_t>(failed - first);
}

}  // namespace

uint32_t chs_to_lba(uint8_t head, uint8_t cylinder, uint8_t sector)
{
    return (uint32_t{cylinder} * FLOPPY_HEADS + head) * FLOPPY_TRACK_SECTORS + sector - 1;
}

// A read that starts on head 1 stops at the end of that track with the DMA
// count not yet spent: abnormal termination with only "end of cylinder" set,
// every sector read intact. Any other abnormal end delivered the sectors
// before the one it stopped on; a size code other than the command's is not
// this disk's format.
uint16_t fdc_read_outcome(uint32_t first, const uint8_t (&result)[READ_RESULT_BYTES])
{
    if (result[6] != SECTOR_SIZE_CODE) {
        return 0;
    }
    const uint8_t code = result[0] & ST0_INTERRUPT_CODE;
    if (code == ST0_NORMAL_TERMINATION ||
        (code == ST0_ABNORMAL_TERMINATION && result[1] == ST1_END_OF_CYLINDER && result[2] == 0)) {
        return fdc_read_delivered(first, result);
    }
    return code == ST0_ABNORMAL_TERMINATION ? fdc_read_before_failure(first, result) : 0;
}
