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
constexpr uint8_t MSR_RQM = 0x80, MSR_DIO = 0x40, MSR_BUSY = 0x10;
constexpr uint8_t ST0_ABNORMAL = 0x40, ST0_SEEK_END = 0x20, ST0_INVALID = 0x80, ST0_READY_CHANGED = 0xC0;
constexpr uint8_t ST1_END_OF_CYLINDER = 0x80, ST1_DATA_ERROR = 0x20, ST1_MISSING_ADDRESS_MARK = 0x01;
constexpr uint8_t ST2_DATA_ERROR_IN_DATA = 0x20, ST2_MISSING_DATA_MARK = 0x01;
constexpr uint32_t SECTORS = 18, SECTOR_BYTES = 512;

struct State {
    Controller c;
    bool in_reset = false;
    bool stuck = false;  // in an execution phase that never ends
    bool irq_pending = false;
    std::vector<uint8_t> command;
    std::deque<uint8_t> results;
    std::deque<std::pair<uint8_t, uint8_t>> senses;  // ST0 and cylinder of each pending interrupt
    uint8_t cylinder = 0;
    uint16_t dma_address = 0, dma_count = 0;
    uint8_t dma_page = 0;
    bool dma_high_byte = false;  // the 8237's byte flip-flop
};

State state;

// A step to another cylinder with a disk in the drive clears the disk-change line.
void move_heads(uint8_t cylinder)
{
    state.c.disk_changed = state.c.disk_changed && (cylinder == state.cylinder || !state.c.inserted);
    state.cylinder = cylinder;
}

// READ DATA 9 bytes, SPECIFY and SEEK 3, RECALIBRATE 2, CONFIGURE 4, others 1.
size_t command_length(uint8_t opcode)
{
    if ((opcode & 0x1F) == 0x06) {
        return 9;
    }
    return opcode == 0x03 || opcode == 0x0F ? 3 : opcode == 0x07 ? 2 : opcode == 0x13 ? 4 : 1;
}

void read_data(const std::vector<uint8_t>& cmd)
{
    Controller& c = state.c;
    ++c.reads;
    uint8_t cyl = cmd[2], head = cmd[3], sector = cmd[4];
    if (!c.inserted || (c.dor & DOR_MOTOR_A) == 0) {
        state.stuck = true;  // no index pulses: the sector is never found
        return;
    }
    move_heads(cyl);  // implied seek
    const bool first_fails = c.read_errors > 0;
    c.read_errors -= first_fails ? 1 : 0;
    uint32_t left = uint32_t{state.dma_count} + 1;  // the 8237 moves count + 1 bytes
    uint32_t moved = 0;
    uint8_t st1 = 0, st2 = 0;
    // C, H, R move on after every sector as the result-phase table has it;
    // with MT the read ends at the end of head 1.
    while (left > 0) {
        const uint32_t lba = (uint32_t{cyl} * 2 + head) * SECTORS + sector - 1;
        if (c.missing_data_marks.count(lba) != 0) {
            st1 = ST1_MISSING_ADDRESS_MARK, st2 = ST2_MISSING_DATA_MARK;
            break;
        }
        const bool crc = c.crc_errors.count(lba) != 0 || (first_fails && moved == 0);
        const uint32_t n = std::min(left, SECTOR_BYTES);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = (uint32_t{state.dma_page} << 16) | ((state.dma_address + moved + i) & 0xFFFF);
            *phys(at) =
                static_cast<uint8_t>(crc ? ~c.image.at(lba * SECTOR_BYTES + i) : c.image.at(lba * SECTOR_BYTES + i));
        }
        moved += n;
        left -= n;
        if (crc) {
            st1 = ST1_DATA_ERROR, st2 = ST2_DATA_ERROR_IN_DATA;
            break;
        }
        if (sector++ < SECTORS) {
            continue;
        }
        sector = 1;
        head ^= 1;
        if (head == 0) {
            ++cyl;
            st1 = left > 0 ? ST1_END_OF_CYLINDER : 0;
            break;
        }
    }
    state.dma_address = static_cast<uint16_t>(state.dma_address + moved);
    state.dma_count = static_cast<uint16_t>(state.dma_count - moved);
    c.last_transfer = moved;
    const uint8_t st0 = static_cast<uint8_t>((st1 != 0 ? ST0_ABNORMAL : 0) | head << 2 | (cmd[1] & 3));
    state.results = {st0, st1, st2, cyl, head, sector, cmd[5]};
    state.irq_pending = true;
}

void execute(const std::vector<uint8_t>& cmd)
{
    Controller& c = state.c;
    ++c.commands;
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
        state.senses.emplace_back(static_cast<uint8_t>(ST0_SEEK_END | (cmd[1] & 0x07)), cylinder);
        state.irq_pending = true;
    } else if (op == 0x08) {  // SENSE INTERRUPT
        if (state.senses.empty()) {
            state.results = {ST0_INVALID};
        } else {
            state.results = {state.senses.front().first, state.senses.front().second};
            state.senses.pop_front();
        }
    } else if (op != 0x03 && op != 0x13) {  // SPECIFY and CONFIGURE answer nothing
        state.results = {ST0_INVALID};
    }
}

uint32_t read_msr(uint16_t)
{
    if (state.in_reset || !state.c.ready) {
        return 0;
    }
    if (state.stuck) {
        return MSR_BUSY;
    }
    if (!state.results.empty()) {
        return MSR_RQM | MSR_DIO | MSR_BUSY;
    }
    return state.command.empty() ? MSR_RQM : MSR_RQM | MSR_BUSY;
}

uint32_t read_fifo(uint16_t)
{
    if (state.results.empty() || state.in_reset || !state.c.ready) {
        ++state.c.protocol_errors;
        return 0;
    }
    const uint8_t v = state.results.front();
    state.results.pop_front();
    return v;
}

void write_fifo(uint16_t, uint32_t value)
{
    if (state.in_reset || !state.c.ready || state.stuck || !state.results.empty()) {
        ++state.c.protocol_errors;  // the controller is not taking command bytes
        return;
    }
    state.command.push_back(static_cast<uint8_t>(value));
    if (state.command.size() == command_length(state.command[0])) {
        execute(std::exchange(state.command, {}));
    }
}

void write_dor(uint16_t, uint32_t value)
{
    state.c.dor = static_cast<uint8_t>(value);
    if ((value & DOR_NOT_RESET) == 0) {
        state.in_reset = true;
        state.stuck = state.irq_pending = false;
        state.command.clear();
        state.results.clear();
        state.senses.clear();
    } else if (state.in_reset) {
        state.in_reset = false;
        ++state.c.resets;
        // Drive polling reports a ready change for each of the four drives.
        for (uint8_t drive = 0; drive < 4 && state.c.irq_on_reset; ++drive) {
            state.senses.emplace_back(static_cast<uint8_t>(ST0_READY_CHANGED | drive), state.cylinder);
        }
        state.irq_pending = state.c.irq_on_reset;
    }
}

void write_dma(uint16_t port, uint32_t value)
{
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
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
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
    on_read(MSR, read_msr);
    on_read(DIR, [](uint16_t) -> uint32_t { return state.c.disk_changed ? 0x80 : 0; });
    on_read(FIFO, read_fifo);
    on_write(FIFO, write_fifo);
    on_write(DOR, write_dor);
    for (uint16_t port : {uint16_t{DMA_ADDRESS}, uint16_t{DMA_COUNT}, DMA_FLIP_FLOP, DMA_PAGE}) {
        on_write(port, write_dma);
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

void eject()
{
    state.c.inserted = false;
    state.c.disk_changed = true;
}

void insert()
{
    state.c.inserted = true;
    state.c.disk_changed = true;
    state.stuck = false;  // index pulses again: the hung command gives up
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
    const std::filesystem::path dir = pattern;
    const std::string image = (dir / "disk.img").string();
    try {
        run("mkfs.fat -C -F 12 -n KVALTEST '" + image + "' 1440 >/dev/null");
        int n = 0;
        for (const ImageEntry& e : entries) {
            const std::string target = "' '::/" + e.path.substr(0, e.path.find_last_not_of('/') + 1) + "'";
            if (e.path.back() == '/') {
                run("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + target);
                continue;
            }
            const std::string source = (dir / ("file" + std::to_string(n++))).string();
            std::ofstream(source, std::ios::binary) << e.contents;
            run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + source + target);
        }
        std::ifstream in(image, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove_all(dir);
        bytes.resize(IMAGE_BYTES, 0);
        return bytes;
    } catch (...) {
        std::filesystem::remove_all(dir);
        throw;
    }
}

void set_fat_entry(std::vector<uint8_t>& image, uint16_t cluster, uint16_t value)
{
    for (uint32_t fat = 0; fat < 2; ++fat) {
        uint8_t* at = image.data() + (1 + fat * 9) * SECTOR_BYTES + cluster + cluster / 2;
        const uint16_t word = static_cast<uint16_t>(at[0] | at[1] << 8);
        const uint16_t changed = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                                                    : static_cast<uint16_t>((word & 0xF000) | value);
        at[0] = static_cast<uint8_t>(changed);
        at[1] = static_cast<uint8_t>(changed >> 8);
    }
}

}  // namespace fake::floppy
