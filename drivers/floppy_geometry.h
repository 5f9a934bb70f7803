// The 1.44 MB disk's geometry: two heads, 80 cylinders, 18 sectors of 512
// bytes a track. Shared by the controller code and the reading of its results.
#pragma once

#include <stdint.h>

constexpr uint8_t FLOPPY_HEADS = 2;
constexpr uint8_t FLOPPY_CYLINDERS = 80;
constexpr uint8_t FLOPPY_TRACK_SECTORS = 18;
constexpr uint32_t FLOPPY_SECTORS = 2880;
static_assert(FLOPPY_SECTORS == FLOPPY_HEADS * FLOPPY_CYLINDERS * FLOPPY_TRACK_SECTORS);
constexpr uint32_t SECTOR_SIZE = 512;
