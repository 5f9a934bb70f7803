// FileInfo, the by-value description of an opened file or folder, on its
// own: process records hold one, and need nothing else of the file system.
// Its status is one of the file-system codes of fs/fat12.h.
#pragma once

#include <stdint.h>

struct [[gnu::packed]] FileInfo {
    int8_t status;
    char name[13];  // display name in upper case, NUL-padded
    uint32_t size;
    uint16_t first_cluster;
    uint16_t current_cluster;  // next cluster to read; 0 once finished
    uint8_t attributes;
    uint8_t end;        // 1 once the last cluster was read or an error occurred
    uint8_t directory;  // 1 when attribute bit 0x10 is set
};
static_assert(sizeof(FileInfo) == 25);
static_assert(__builtin_offsetof(FileInfo, name) == 1);
static_assert(__builtin_offsetof(FileInfo, size) == 14);
static_assert(__builtin_offsetof(FileInfo, first_cluster) == 18);
static_assert(__builtin_offsetof(FileInfo, current_cluster) == 20);
static_assert(__builtin_offsetof(FileInfo, attributes) == 22);
static_assert(__builtin_offsetof(FileInfo, end) == 23);
static_assert(__builtin_offsetof(FileInfo, directory) == 24);
