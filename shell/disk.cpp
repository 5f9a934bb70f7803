// The shell's floppy commands. Each one takes its buffers from the heap
// when it starts and gives them back, and turns the motor off, on every way
// out. Cluster chains are read with fat_read_chain, so a chain that loops on
// a damaged disk ends, once round, like one that breaks.
#include "shell/disk.h"

#include "display/console.h"
#include "display/printf.h"
#include "drivers/floppy.h"
#include "drivers/floppy_cache.h"
#include "drivers/speaker.h"
#include "fs/fat12.h"
#include "lib/string.h"
#include "mm/heap.h"
#include "shell/input.h"

namespace {

constexpr int32_t SECTOR_NUMBER_MAX = 3;  // characters
constexpr int32_t PATH_MAX = 40;
// rdsec takes sectors 0 to 899. A negative number passes this check and is stopped only by the
// `sector >= 0` test at the read.
constexpr int32_t SECTOR_LIMIT = 900;  // rdsec reads blocks below this
// This is one byte more than a sector. dir_list_root clears the whole buffer before each read,
// while the loops over a cluster chain clear only SECTOR_SIZE bytes, so the last byte stays as
// allocation left it.
constexpr uint32_t DATA_BUFFER_BYTES = SECTOR_SIZE + 1;
// The pause fires once per sector, when i + 1 == 256, that is after byte index 255.
constexpr uint32_t HALF_SECTOR = 256;  // the output pauses after this many bytes
constexpr uint32_t ROWS_PER_PAGE = 10;
constexpr uint32_t SLOTS_PER_SECTOR = SECTOR_SIZE / sizeof(FatDirEntry);
// This is the width of the printed name field. fat_format_name fills it, bytes it leaves stay
// spaces from the mem_set, and a NUL prints as a space.
constexpr uint32_t NAME_COLUMNS = 12;

// Erasing a pause: backspaces from the line below back to column c of the
// row where the output stopped (a backspace at column 0 goes to the end of
// the row above), blanking the pause text on the way.
constexpr int32_t PAUSE_ERASE = 109;     // "\n---Press any key to continue": 28 characters
constexpr int32_t QUESTION_ERASE = 200;  // the two-line yes/no question

// A count of zero or less prints nothing.
void erase_back(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        con_putc('\b');
    }
}

// The mid-sector pause of rdsecascii and rdfile, taken off the screen again.
void pause_and_erase()
{
    // The column is taken before the pause text is printed, so the erase can land back on it. If
    // the output stopped at column 30, 109 - 30 = 79 backspaces are sent.
    const auto column = static_cast<int32_t>(con_get_x());
    con_set_color(COLOR_WHITE);
    con_puts("\n---Press any key to continue");
    shell_wait_key();
    con_set_color(COLOR_LIGHT_CYAN);
    erase_back(PAUSE_ERASE - column);
}

// This gives a zeroed buffer, or null after shell_error has reported it. On success the caller
// must heap_free it.
uint8_t* data_buffer_alloc()
{
    auto* buffer = static_cast<uint8_t*>(heap_alloc(DATA_BUFFER_BYTES));
    if (buffer == nullptr) {
        shell_error("\nNot enough memory.");
        return nullptr;
    }
    mem_set(buffer, 0, DATA_BUFFER_BYTES);
    return buffer;
}

// The listing's buffer; its failure is reported as the listing's own.
uint8_t* listing_buffer_alloc()
{
    // On null the message has already been printed, so callers just return.
    auto* buffer = static_cast<uint8_t*>(heap_alloc(DATA_BUFFER_BYTES));
    if (buffer == nullptr) {
        con_set_color(COLOR_LIGHT_RED);
        con_putc('\n');
        con_puts("Internal Error.");
        speaker_beep();
    }
    return buffer;
}

void listing_failed(const char* message)
{
    con_set_color(COLOR_LIGHT_RED);
    con_putc('\n');
    con_puts(message);
    speaker_beep();
}

void listing_header()
{
    con_set_color(COLOR_LIGHT_CYAN);
    con_printf("\nName               Type             Size (Bytes)");
    con_set_color(COLOR_WHITE);
}

// Lists the 16 slots of one directory sector; pauses after every tenth row.
void list_slots(const uint8_t* sector, uint32_t* rows)
{
    // rows carries across calls, so the ten-row page continues from one sector to the next. The
    // check runs after every slot but fires right after the tenth printed row, because only a
    // printed row changes rows.
    for (uint32_t slot = 0; slot < SLOTS_PER_SECTOR; ++slot) {
        FatDirEntry entry;
        // The slot is copied into a local instead of being read through a cast pointer into the
        // byte buffer.
        mem_copy(&entry, sector + slot * sizeof(FatDirEntry), sizeof entry);
        const auto first = static_cast<uint8_t>(entry.name[0]);
        // The volume bit is also set in every long-name slot.
        if (first != FAT_ENTRY_FREE && first != FAT_ENTRY_DELETED && (entry.attributes & FAT_ATTR_VOLUME_LABEL) == 0) {
            char name[NAME_COLUMNS];
            mem_set(name, ' ', sizeof name);
            fat_format_name(entry.name, entry.extension, name);
            con_putc('\n');
            for (const char c : name) {
                con_putc(c == 0 ? ' ' : static_cast<uint8_t>(c));
            }
            if ((entry.attributes & FAT_ATTR_DIRECTORY) != 0) {
                con_puts("       <DIR>            ");
            } else {
                con_printf("       File             %i", entry.size);
            }
            ++*rows;
        }
        if (*rows == ROWS_PER_PAGE) {
            *rows = 0;
            // The listing colour is saved so that it comes back after the green prompt.
            const uint8_t color = con_get_color();
            con_set_color(COLOR_LIGHT_GREEN);
            con_printf("\nPress Any Key To Continue...");
            shell_wait_key();
            con_set_color(color);
        }
    }
}

void print_sector(const uint8_t* data, bool ascii)
{
    con_set_color(COLOR_LIGHT_CYAN);
    for (uint32_t i = 0; i < SECTOR_SIZE; ++i) {
        con_printf(ascii ? "%c" : "0x%x ", data[i]);
        if (i + 1 != HALF_SECTOR) {
            continue;
        }
        if (ascii) {
            // In ASCII the pause is erased so the text runs on unbroken. The hex pause ends in a
            // newline and stays on the screen.
            pause_and_erase();
        } else {
            con_set_color(COLOR_WHITE);
            con_puts("\n---Press any key to continue\n");
            shell_wait_key();
            con_set_color(COLOR_LIGHT_CYAN);
        }
    }
}

}  // namespace

void cmd_rdsec(bool ascii)
{
    // Null means there is nothing to free.
    char* text = shell_ask("\nPlease enter the sector number > ", SECTOR_NUMBER_MAX);
    if (text == nullptr) {
        return;
    }
    // Every number below 900 goes on; a negative one fails at the read.
    const int32_t sector = str_to_int(text);
    // "900" is refused here. "-5" gets past this check, and the read below then reports "Error
    // while reading the sector -5".
    if (sector >= SECTOR_LIMIT) {
        shell_error("\nPlease Choose a sector between 0 and 899");
        heap_free(text);
        return;
    }
    uint8_t* data = data_buffer_alloc();
    if (data == nullptr) {
        heap_free(text);
        return;
    }
    con_set_color(COLOR_LIGHT_MAGENTA);
    con_printf("\nSector %i contents :\n", sector);
    floppy_motor(true);
    const bool read = sector >= 0 && floppy_read_sector(static_cast<uint16_t>(sector), data);
    // The motor is off before printing, so it does not run through the key-press pauses.
    floppy_motor(false);
    if (read) {
        print_sector(data, ascii);
    } else {
        con_set_color(COLOR_LIGHT_RED);
        speaker_beep();
        con_printf("\nError while reading the sector %i", sector);
    }
    // Both buffers are freed whether or not the read worked.
    heap_free(data);
    heap_free(text);
}

void cmd_rdfile()
{
    char* path = shell_ask("\nPlease enter the file path > ", PATH_MAX);
    if (path == nullptr) {
        floppy_motor(false);
        return;
    }
    FileInfo file = fat_open(path);
    // fat_print_error is non-zero when it printed a message for the status. A directory opens with
    // no error and gets "Invalid File" instead.
    const bool reported = fat_print_error(file.status) != 0;
    if (reported || file.directory != 0) {
        heap_free(path);
        floppy_motor(false);
        speaker_beep();
        if (!reported) {
            con_set_color(COLOR_LIGHT_RED);
            con_puts("\nInvalid File");
        }
        return;
    }
    uint8_t* data = data_buffer_alloc();
    if (data == nullptr) {
        heap_free(path);
        return;
    }
    con_set_color(COLOR_LIGHT_MAGENTA);
    con_printf("\n**************[%s]**************\n", file.name);
    con_set_color(COLOR_LIGHT_CYAN);
    floppy_motor(true);
    // seen lets fat_read_chain end a chain that loops back on itself.
    FatChainSeen seen{};
    while (file.end == 0) {
        // The whole buffer is printed each time. Bytes the read leaves untouched are zero from
        // this clearing.
        mem_set(data, 0, SECTOR_SIZE);
        // Each call fills data and returns the FileInfo for the next step. file.end turns 1 after
        // the last sector.
        file = fat_read_chain(file, data, &seen);
        if (fat_print_error(file.status) != 0) {
            speaker_beep();
            break;
        }
        for (uint32_t i = 0; i < SECTOR_SIZE; ++i) {
            con_putc(data[i]);
            if (i + 1 == HALF_SECTOR) {
                pause_and_erase();
            }
        }
        // After the last sector no question is asked.
        if (file.end == 1) {
            break;
        }
        // On a yes, QUESTION_ERASE - column backspaces take the question off the screen. A no
        // breaks out to the common cleanup.
        const auto column = static_cast<int32_t>(con_get_x());
        con_set_color(COLOR_WHITE);
        if (!prompt_yes_no("Do you want to continue reading ?")) {
            break;
        }
        erase_back(QUESTION_ERASE - column);
        con_set_color(COLOR_LIGHT_CYAN);
    }
    heap_free(data);
    heap_free(path);
    floppy_motor(false);
}

void cmd_dir()
{
    char* path = shell_ask("\nPlease enter the path to dir > ", PATH_MAX);
    if (path == nullptr) {
        return;
    }
    dir_list_path(path);
    heap_free(path);
}

void dir_list_path(char* path)
{
    // The path is lowered in place so that "A:\" and "a:" match. An empty path lists nothing but
    // still switches the motor on and off.
    str_to_lower(path, path);
    floppy_motor(true);
    if (str_compare(path, "a:\\") == 0 || str_compare(path, "a:") == 0) {
        dir_list_root();
    } else if (path[0] != 0) {
        dir_list_folder(path);
    }
    floppy_motor(false);
}

void dir_list_root()
{
    uint8_t* sector = listing_buffer_alloc();
    if (sector == nullptr) {
        return;
    }
    listing_header();
    uint32_t rows = 0;
    // The root is a fixed, inclusive block range. rows is shared across the blocks so the paging
    // runs on from one block to the next.
    for (uint32_t block = ROOT_FIRST_BLOCK; block <= ROOT_LAST_BLOCK; ++block) {
        mem_set(sector, 0, DATA_BUFFER_BYTES);
        // The buffer is freed before the message is shown, and the listing stops at the first
        // unreadable block.
        if (!floppy_read_sector(static_cast<uint16_t>(block), sector)) {
            heap_free(sector);
            listing_failed("Cannot read from the Root Directory.");
            return;
        }
        list_slots(sector, &rows);
    }
    heap_free(sector);
}

void dir_list_folder(char* path)
{
    // A trailing backslash is cut, so "docs\" is opened as "docs".
    if (str_ends_with_nocase(path, "\\")) {
        path[str_len(path) - 1] = 0;
    }
    FileInfo folder = fat_open(path);
    floppy_motor(true);
    // The folder must open with FS_OK and have its directory flag set. A file is refused here too.
    if (folder.status != FS_OK || folder.directory != 1) {
        listing_failed("Invalid Folder.");
        return;
    }
    uint8_t* sector = listing_buffer_alloc();
    if (sector == nullptr) {
        return;
    }
    listing_header();
    uint32_t rows = 0;
    FatChainSeen seen{};
    while (folder.end == 0) {
        mem_set(sector, 0, SECTOR_SIZE);
        folder = fat_read_chain(folder, sector, &seen);
        // FS_END_OF_CHAIN is accepted so the final sector is still listed.
        if (folder.status != FS_OK && folder.status != FS_END_OF_CHAIN) {
            listing_failed("Error While Reading.");
            break;
        }
        list_slots(sector, &rows);
    }
    heap_free(sector);
}

void cmd_upflpy()
{
    con_set_color(COLOR_WHITE);
    // A no leaves the saved floppy data as it was.
    if (!prompt_yes_no("Are you sure that you want to update the saved data of the floppy ?")) {
        return;
    }
    con_puts("\n\nPlease wait while updating...");
    if (floppy_refresh()) {
        con_set_color(COLOR_LIGHT_CYAN);
        con_puts("\n\nData Updating succeeded");
    } else {
        speaker_beep();
        con_set_color(COLOR_LIGHT_RED);
        con_puts("\n\nFATAL ERROR : Floppy Disk data updating failed.");
    }
}
