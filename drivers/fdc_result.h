// What the seven result bytes of a READ DATA say about the sectors it moved
// into the DMA buffer: the floppy driver serves the ones that came through
// intact from there without another command.
#pragma once

#include <stdint.h>

constexpr uint8_t SECTOR_SIZE_CODE = 0x02;  // 128 << 2 = 512 bytes
constexpr int READ_RESULT_BYTES = 7;        // ST0, ST1, ST2, C, H, R, N

// The logical block of a sector on the disk: lba_to_chs the other way.
uint32_t chs_to_lba(uint8_t head, uint8_t cylinder, uint8_t sector);
// The blocks from `first` a READ DATA delivered intact; 0 when the asked
// sector did not come through.
uint16_t fdc_read_outcome(uint32_t first, const uint8_t (&result)[READ_RESULT_BYTES]);
