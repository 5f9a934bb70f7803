// The fake 82077AA and 8237 channel 2 behind tests/fakes/fake_floppy.h.
#include "fakes/fake_floppy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "cpu/isr.h"
#include "cpu/timer.h"
#include "drivers/floppy.h"
#include "drivers/floppy_cache.h"

namespace fake::floppy {

namespace {

enum Port : uint16_t { DOR = 0x3F2, MSR = 0x3F4, FIFO = 0x3F5, DIR = 0x3F7, DMA_ADDRESS = 0x04, DMA_COUNT = 0x05 };
constexpr uint16_t DMA_FLIP_FLOP = 0x0C, DMA_PAGE = 0x81;
constexpr uint8_t DOR_NOT_RESET = 0x04, DOR_IRQ_DMA = 0x08, DOR_MOTOR_A = 0x10;
constexpr uint32_t SECTORS = 18, SECTOR_BYTES = 512;

struct State {
    Controller c;
    bool in_reset = false, stuck = false;  // stuck: in an execution phase that never ends
    bool irq_pending = false;
    bool implied_seek = false;  // CONFIGURE's EIS bit; a reset clears it
    std::vector<uint8_t> command;
    std::deque<uint8_t> results;
    std::deque<std::pair<uint8_t, uint8_t>> senses;  // ST0 and cylinder of each pending interrupt
    uint8_t cylinder = 0, dma_page = 0;
    uint16_t dma_address = 0, dma_count = 0;
    bool dma_high_byte = false;  // the 8237's byte flip-flop
};

State state;

// A step to another cylinder with a disk in the drive clears the disk-change line.
void move_heads(uint8_t cylinder)
{
    state.c.disk_changed = state.c.disk_changed && (cylinder == state.cylinder || !state.c.inserted);
    state.cylinder = cylinder;
}

// READ DATA with MT (seeking itself only once CONFIGURE set implied seek):
// sectors from the asked one into the arena at the channel's address until
// terminal count, the end of head 1 or a failing sector; C, H, R of the result
// name the sector after the last one moved, or the failing one.
void read_data(const std::vector<uint8_t>& cmd)
{
    Controller& c = state.c;
    ++c.reads;
    uint8_t cyl = cmd[2], head = cmd[3], sector = cmd[4];
    if (!c.inserted || (c.dor & DOR_MOTOR_A) == 0) {
        state.stuck = true;  // no index pulses: the sector is never found
        return;
    }
    if (!state.implied_seek && cyl != state.cylinder) {  // the head stays: no ID of the asked cylinder comes by
        state.results = {static_cast<uint8_t>(0x40 | head << 2), 0x04, 0x10, cyl, head, sector, cmd[5]};
        state.irq_pending = true;
        return;
    }
    move_heads(cyl);
    const bool first_fails = c.read_errors > 0;
    c.read_errors -= first_fails ? 1 : 0;
    uint32_t left = uint32_t{state.dma_count} + 1, moved = 0;  // the 8237 moves count + 1 bytes
    uint8_t st1 = 0, st2 = 0;
    while (left > 0) {
        const uint32_t lba = (uint32_t{cyl} * 2 + head) * SECTORS + sector - 1;
        if (c.missing_data_marks.count(lba) != 0) {
            st1 = st2 = 0x01;  // missing address mark, missing data mark
            break;
        }
        const bool crc = c.crc_errors.count(lba) != 0 || (first_fails && moved == 0);
        for (uint32_t i = 0; i < SECTOR_BYTES && i < left; ++i) {
            const uint8_t byte = c.image.at(lba * SECTOR_BYTES + i);
            *phys(uint32_t{state.dma_page} << 16 | ((state.dma_address + moved + i) & 0xFFFF)) = crc ? ~byte : byte;
        }
        moved += std::min(left, SECTOR_BYTES);
        left -= std::min(left, SECTOR_BYTES);
        if (crc) {
            st1 = st2 = 0x20;  // data error, data error in the data field
            break;
        }
        if (sector++ == cmd[6] && (sector = 1, head ^= 1) == 0) {  // past EOT on head 1: the next cylinder
            ++cyl;
            st1 = left > 0 ? 0x80 : 0;  // end of cylinder before terminal count
            break;
        }
    }
    state.dma_address = static_cast<uint16_t>(state.dma_address + moved);
    state.dma_count = static_cast<uint16_t>(state.dma_count - moved);
    const uint8_t st0 = static_cast<uint8_t>((st1 != 0 ? 0x40 : 0) | head << 2 | (cmd[1] & 3));
    state.results = {st0, st1, st2, cyl, head, sector, cmd[5]};
    state.irq_pending = true;
}

void execute(const std::vector<uint8_t>& cmd)
{
    Controller& c = state.c;
    const uint8_t op = cmd[0];
    if ((op & 0x1F) == 0x06) {
        read_data(cmd);
    } else if (op == 0x10) {
        state.results = {c.version};
    } else if (op == 0x07 || op == 0x0F) {  // RECALIBRATE, SEEK
        int& failures = op == 0x07 ? c.recalibrate_failures : c.seek_failures;
        const uint8_t cylinder = static_cast<uint8_t>((op == 0x07 ? 0 : cmd[2]) ^ (failures > 0 ? 1 : 0));
        failures -= failures > 0 ? 1 : 0;
        move_heads(cylinder);
        state.senses.emplace_back(static_cast<uint8_t>(0x20 | (cmd[1] & 0x07)), cylinder);  // seek end
        state.irq_pending = true;
    } else if (op == 0x13) {  // CONFIGURE
        state.implied_seek = (cmd[2] & 0x40) != 0;
    } else if (op == 0x08 && !state.senses.empty()) {  // SENSE INTERRUPT
        state.results = {state.senses.front().first, state.senses.front().second};
        state.senses.pop_front();
    } else if (op != 0x03) {     // SPECIFY answers nothing
        state.results = {0x80};  // invalid
    }
}

}  // namespace

Controller& controller()
{
    return state.c;
}

void attach()
{
    state = State{};
    // MSR: RQM, DIO, busy; the FIFO takes command bytes only with no result waiting.
    on_read(MSR, [](uint16_t) -> uint32_t {
        if (state.in_reset || state.stuck) {
            return state.stuck ? 0x10 : 0;
        }
        return !state.results.empty() ? 0xD0 : state.command.empty() ? 0x80 : 0x90;
    });
    on_read(DIR, [](uint16_t) -> uint32_t { return state.c.disk_changed ? 0x80 : 0; });
    on_read(FIFO, [](uint16_t) -> uint32_t {
        if (state.results.empty() || state.in_reset) {
            return 0;
        }
        const uint8_t v = state.results.front();
        state.results.pop_front();
        return v;
    });
    on_write(FIFO, [](uint16_t, uint32_t value) {
        if (state.in_reset || state.stuck || !state.results.empty()) {
            return;
        }
        state.command.push_back(static_cast<uint8_t>(value));
        // READ DATA 9 bytes, SPECIFY and SEEK 3, RECALIBRATE 2, CONFIGURE 4, others 1.
        const uint8_t op = state.command[0];
        const size_t length = (op & 0x1F) == 0x06        ? 9
                              : op == 0x03 || op == 0x0F ? 3
                              : op == 0x07               ? 2
                              : op == 0x13               ? 4
                                                         : 1;
        if (state.command.size() == length) {
            execute(std::exchange(state.command, {}));
        }
    });
    on_write(DOR, [](uint16_t, uint32_t value) {
        state.c.dor = static_cast<uint8_t>(value);
        if ((value & DOR_NOT_RESET) == 0) {
            state.in_reset = true;
            state.stuck = state.irq_pending = state.implied_seek = false;
            state.command.clear();
            state.results.clear();
            state.senses.clear();
        } else if (std::exchange(state.in_reset, false)) {
            // Drive polling reports a ready change for each of the four drives.
            for (uint8_t drive = 0; drive < 4 && state.c.irq_on_reset; ++drive) {
                state.senses.emplace_back(static_cast<uint8_t>(0xC0 | drive), state.cylinder);
            }
            state.irq_pending = state.c.irq_on_reset;
        }
    });
    for (uint16_t port : {uint16_t{DMA_ADDRESS}, uint16_t{DMA_COUNT}, DMA_FLIP_FLOP, DMA_PAGE}) {
        on_write(port, [](uint16_t port, uint32_t value) {
            const auto byte = static_cast<uint8_t>(value);
            if (port == DMA_FLIP_FLOP) {
                state.dma_high_byte = false;
            } else if (port == DMA_PAGE) {
                state.dma_page = byte;
            } else {
                uint16_t& reg = port == DMA_ADDRESS ? state.dma_address : state.dma_count;
                reg = state.dma_high_byte ? static_cast<uint16_t>((reg & 0x00FF) | byte << 8)
                                          : static_cast<uint16_t>((reg & 0xFF00) | byte);
                state.dma_high_byte = !state.dma_high_byte;
            }
        });
    }
    on_relax = [] {
        timer_tick(0);
        if (state.irq_pending && !state.in_reset && (state.c.dor & DOR_IRQ_DMA) != 0) {
            state.irq_pending = false;
            floppy_irq_work();
        }
    };
}

bool motor_on()
{
    return (state.c.dor & DOR_MOTOR_A) != 0;
}

void insert(bool inserted)
{
    state.c.inserted = inserted;
    state.c.disk_changed = true;
    state.stuck = state.stuck && !inserted;  // index pulses again: a hung command gives up
}

void start_with_disk(const std::vector<uint8_t>& image)
{
    init_kernel_memory();
    reset_driver();
    timers_reset_all();
    sleep_timer_init();
    attach();
    state.c.image = image;
    floppy_init();
    if (!floppy_load_fat_cache(false)) {
        throw std::runtime_error("the FAT cache did not load");
    }
}

bool change_disk(const std::vector<uint8_t>& image)
{
    state.c.image = image;
    return floppy_refresh();
}

void reset_driver()
{
    floppy_init();  // no controller answers yet: the drive stays unavailable
    port_writes.clear();
    relax_calls = 0;
}

std::vector<uint8_t> make_image(const std::vector<ImageEntry>& entries)
{
    char pattern[] = "/tmp/kval-disk-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const struct Scratch {
        std::filesystem::path dir;
        ~Scratch() { std::filesystem::remove_all(dir); }
    } scratch{pattern};
    const std::filesystem::path& dir = scratch.dir;
    const std::string image = (dir / "disk.img").string();
    const auto run = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("command failed: " + command);
        }
    };
    run("mkfs.fat -C -F 12 -n KVALTEST '" + image + "' 1440 >/dev/null");
    int n = 0;
    for (const ImageEntry& e : entries) {
        const std::string target = "' '::/" + e.path.substr(0, e.path.find_last_not_of('/') + 1) + "'";
        const std::string source = (dir / ("file" + std::to_string(n++))).string();
        std::ofstream(source, std::ios::binary) << e.contents;
        const std::string tool = e.path.back() == '/' ? "mmd -i '" + image : "mcopy -i '" + image + "' '" + source;
        run("MTOOLS_SKIP_CHECK=1 " + tool + target);
    }
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(IMAGE_BYTES, 0);
    return bytes;
}

void set_fat_entry(std::vector<uint8_t>& image, uint16_t cluster, uint16_t value)
{
    for (uint32_t fat = 0; fat < 2; ++fat) {
        uint8_t* at = image.data() + (1 + fat * 9) * SECTOR_BYTES + cluster + cluster / 2;
        const int shift = (cluster & 1) * 4;  // an odd cluster's entry is the high 12 bits of the pair
        const uint32_t word = ((at[0] | at[1] << 8) & ~(0xFFFu << shift)) | uint32_t{value} << shift;
        at[0] = static_cast<uint8_t>(word);
        at[1] = static_cast<uint8_t>(word >> 8);
    }
}

}  // namespace fake::floppy
