// Drive A through the 82077AA: commands over the FIFO, data by DMA channel 2,
// completion on IRQ 6. Every wait is bounded, so a missing or silent drive
// only ever makes a read fail.
#include "drivers/floppy.h"

#include "cpu/idt.h"
#include "cpu/isr.h"
#include "cpu/pic.h"
#include "cpu/timer.h"
#include "drivers/dma.h"
#include "drivers/fdc_result.h"
#include "lib/cpu.h"
#include "lib/port.h"
#include "lib/string.h"

namespace {

// Read-ahead: a block that the last READ DATA already moved into the DMA
// buffer is copied from there. Off, every block outside the root cache costs
// a READ DATA, which is what measurements compare against.
#ifdef KVAL_NO_READ_AHEAD
constexpr bool READ_AHEAD = false;
#else
constexpr bool READ_AHEAD = true;
#endif

volatile uint8_t floppy_irq_flag = 0;  // set by IRQ 6, cleared by fdc_wait_irq
uint8_t floppy_drive_available = 0;
uint8_t floppy_motor_on = 0;
const uint8_t* root_blocks = nullptr;  // where blocks 19-32 come from; null: the disk
ChsAddress floppy_position = {0, 0, 1};

// The blocks the last READ DATA delivered intact to the DMA buffer: from
// `first`, in disk order from the buffer's start, `count` of them, landed at
// physical `address`. A count of 0: nothing there may be served.
struct BufferedBlocks {
    uint32_t address;
    uint16_t first;
    uint16_t count;
};
BufferedBlocks buffered = {0, 0, 0};

enum FdcPort : uint16_t {
    FDC_DOR = 0x3F2,   // digital output register
    FDC_MSR = 0x3F4,   // main status register
    FDC_FIFO = 0x3F5,  // command, result and (non-DMA) data bytes
    FDC_CCR = 0x3F7,   // configuration control: data rate (written)
    FDC_DIR = 0x3F7,   // digital input register (read)
};

// DOR bits: 0x10 motor A, 0x08 DMA and IRQ enabled, 0x04 not in reset,
// bits 0-1 drive 0 selected.
enum DorValue : uint8_t {
    DOR_RESET = 0x00,
    DOR_MOTOR_OFF = 0x0C,
    DOR_MOTOR_ON = 0x1C,
};

constexpr uint8_t MSR_RQM = 0x80;           // the FIFO is ready for the next byte
constexpr uint8_t DIR_DISK_CHANGED = 0x80;  // the drive's disk-change line: a disk went out or came in
constexpr uint8_t CCR_500_KBPS = 0x00;      // the rate of a 1.44 MB disk
constexpr uint8_t FDC_VERSION_82077 = 0x90;

enum FdcCommand : uint8_t {
    FDC_SPECIFY = 0x03,
    FDC_RECALIBRATE = 0x07,
    FDC_SENSE_INTERRUPT = 0x08,
    FDC_SEEK = 0x0F,
    FDC_VERSION = 0x10,
    FDC_CONFIGURE = 0x13,
    FDC_READ_DATA = 0xC6,  // MT (both heads) | MFM | READ DATA
};

// CONFIGURE: 0, then EIS=1 (implied seek) EFIFO=0 (FIFO on) POLL=0 (drive
// polling on) FIFOTHR=7, then PRETRK=0 (precompensation from track 0).
constexpr uint8_t CONFIGURE_BYTES[] = {FDC_CONFIGURE, 0x00, 0x47, 0x00};
// SPECIFY: SRT=3 HUT=0, then HLT=16 ND=0 (DMA mode).
constexpr uint8_t SPECIFY_BYTES[] = {FDC_SPECIFY, 0x30, 0x20};

constexpr uint8_t DRIVE_0 = 0;
constexpr uint8_t TRACK_LAST_SECTOR = 0x12;
constexpr uint8_t GAP3_LENGTH = 0x1B;  // the 3.5-inch 1.44 MB read/write gap
constexpr uint8_t DATA_LENGTH = 0xFF;  // unused when the size code is not 0

constexpr int FDC_POLLS = 500;             // MSR polls per byte
constexpr uint32_t IRQ_WAIT_TICKS = 300;   // about 3 s
constexpr int FDC_ATTEMPTS = 10;           // per seek, recalibration or read
constexpr uint32_t MOTOR_SPIN_TICKS = 30;  // about 300 ms for the motor to settle
constexpr int RESET_SENSES = 4;            // one pending interrupt per drive after reset
constexpr int32_t FLOPPY_IRQ_LINE = 6;
constexpr int32_t FLOPPY_VECTOR = PIC_VECTOR_BASE + FLOPPY_IRQ_LINE;

bool fdc_wait_ready()
{
    for (int poll = 0; poll < FDC_POLLS; ++poll) {
        cpu_relax();
        if ((port_in8(FDC_MSR) & MSR_RQM) != 0) {
            return true;
        }
    }
    return false;
}

template <uint32_t N>
void fdc_send(const uint8_t (&bytes)[N])
{
    for (uint8_t b : bytes) {
        fdc_write_byte(b);
    }
}

void dor_write_and_settle(uint8_t value)
{
    port_out8(FDC_DOR, value);
    timer_sleep(MOTOR_SPIN_TICKS);
}

// SENSE INTERRUPT after a seek or recalibration: the present cylinder.
uint8_t fdc_sense_cylinder()
{
    fdc_write_byte(FDC_SENSE_INTERRUPT);
    fdc_read_byte();  // ST0
    return fdc_read_byte();
}

// The completion of a command must not be taken from an interrupt left over
// by an earlier one (a read that finished after its wait had given up).
void fdc_expect_irq()
{
    floppy_irq_flag = 0;
}

// Nothing the buffer holds may be served from now on.
void buffered_forget()
{
    buffered.count = 0;
}

// Whether `block` is among what the last transfer left in the buffer, and
// the buffer is still the one it landed in.
bool buffered_holds(uint16_t block)
{
    return buffered.count != 0 && buffered.address == dma_buffer_address() && block >= buffered.first &&
           block - buffered.first < buffered.count;
}

}  // namespace

extern "C" void floppy_irq_work()
{
    floppy_irq_flag = 1;
    pic_send_eoi(FLOPPY_IRQ_LINE);
}

bool fdc_write_byte(uint8_t value)
{
    // Every command passes here. Whatever it is, it may fail, time out or
    // lead to another transfer; only a READ DATA that ends well tells again
    // what the buffer holds.
    buffered_forget();
    if (!fdc_wait_ready()) {
        return false;
    }
    port_out8(FDC_FIFO, value);
    return true;
}

uint8_t fdc_read_byte()
{
    return fdc_wait_ready() ? port_in8(FDC_FIFO) : 0;
}

bool fdc_wait_irq()
{
    // Woken by IRQ 6 itself, not by the next tick after it: a read that
    // waits a whole tick per sector would take a revolution's worth of
    // ticks for a track the controller moved in one go.
    if (!timer_sleep_until(IRQ_WAIT_TICKS, &floppy_irq_flag)) {
        return false;
    }
    floppy_irq_flag = 0;
    return true;
}

ChsAddress lba_to_chs(uint16_t block)
{
    const uint32_t per_cylinder = FLOPPY_HEADS * FLOPPY_TRACK_SECTORS;
    floppy_position.head = static_cast<uint8_t>((block % per_cylinder) / FLOPPY_TRACK_SECTORS);
    floppy_position.cylinder = static_cast<uint8_t>(block / per_cylinder);
    floppy_position.sector = static_cast<uint8_t>(block % FLOPPY_TRACK_SECTORS + 1);
    return floppy_position;
}

bool fdc_seek(uint8_t head, uint8_t cylinder)
{
    if (head >= FLOPPY_HEADS || cylinder >= FLOPPY_CYLINDERS) {
        return false;
    }
    for (int attempt = 0; attempt < FDC_ATTEMPTS; ++attempt) {
        fdc_expect_irq();
        const uint8_t seek[] = {FDC_SEEK, static_cast<uint8_t>(head << 2 | DRIVE_0), cylinder};
        fdc_send(seek);
        if (fdc_wait_irq() && fdc_sense_cylinder() == cylinder) {
            return true;
        }
    }
    return false;
}

// Leaves the motor off either way; the motor flag is the caller's.
bool fdc_recalibrate()
{
    dor_write_and_settle(DOR_MOTOR_ON);
    for (int attempt = 0; attempt < FDC_ATTEMPTS; ++attempt) {
        fdc_expect_irq();
        const uint8_t recalibrate[] = {FDC_RECALIBRATE, DRIVE_0};
        fdc_send(recalibrate);
        if (!fdc_wait_irq()) {
            continue;
        }
        // A controller that offers no cylinder byte reads as 0 here.
        if (fdc_sense_cylinder() == 0) {
            dor_write_and_settle(DOR_MOTOR_OFF);
            return true;
        }
    }
    dor_write_and_settle(DOR_MOTOR_OFF);
    return false;
}

bool fdc_reset()
{
    fdc_write_byte(FDC_VERSION);
    if (fdc_read_byte() != FDC_VERSION_82077) {
        return false;  // only the enhanced controller's commands are used
    }
    fdc_send(CONFIGURE_BYTES);

    fdc_expect_irq();
    port_out8(FDC_DOR, DOR_RESET);
    port_out8(FDC_DOR, DOR_MOTOR_OFF);
    if (!fdc_wait_irq()) {
        return false;
    }
    for (int drive = 0; drive < RESET_SENSES; ++drive) {
        fdc_write_byte(FDC_SENSE_INTERRUPT);
        fdc_read_byte();
        fdc_read_byte();
    }
    // The reset cleared the configuration.
    fdc_send(CONFIGURE_BYTES);
    port_out8(FDC_CCR, CCR_500_KBPS);
    fdc_send(SPECIFY_BYTES);
    return fdc_recalibrate();
}

bool fdc_read_sector_chs(uint8_t head, uint8_t cylinder, uint8_t sector)
{
    if (head >= FLOPPY_HEADS || cylinder >= FLOPPY_CYLINDERS || sector == 0 || sector > FLOPPY_TRACK_SECTORS) {
        return false;
    }
    if (!dma_buffer_usable()) {
        return false;  // the controller would write wherever the channel points
    }
    for (int attempt = 0; attempt < FDC_ATTEMPTS; ++attempt) {
        // Re-armed for every attempt: a failed read has moved the channel's
        // address on (or masked it at terminal count), and the retry's sector
        // must land at the start of the buffer again.
        dma_floppy_setup();
        dma_floppy_mode_read();
        fdc_expect_irq();
        // Implied seek is on: the command moves the head itself.
        const uint8_t read_data[] = {
            FDC_READ_DATA,
            static_cast<uint8_t>(head << 2 | DRIVE_0),
            cylinder,
            head,
            sector,
            SECTOR_SIZE_CODE,
            TRACK_LAST_SECTOR,
            GAP3_LENGTH,
            DATA_LENGTH,
        };
        fdc_send(read_data);
        if (!fdc_wait_irq()) {
            continue;
        }
        uint8_t result[READ_RESULT_BYTES];
        for (uint8_t& byte : result) {
            byte = fdc_read_byte();
        }
        const uint32_t first = chs_to_lba(head, cylinder, sector);
        const uint16_t delivered = fdc_read_outcome(first, result);
        if (delivered != 0) {
            buffered = {dma_buffer_address(), static_cast<uint16_t>(first), delivered};
            return true;
        }
    }
    return false;
}

bool floppy_read_sector(uint16_t block, uint8_t* buffer)
{
    if (floppy_motor_on == 0 || block >= FLOPPY_SECTORS || buffer == nullptr) {
        return false;
    }
    if (block >= ROOT_FIRST_BLOCK && block <= ROOT_LAST_BLOCK && root_blocks != nullptr) {
        mem_copy(buffer, root_blocks + (block - ROOT_FIRST_BLOCK) * SECTOR_SIZE, SECTOR_SIZE);
        return true;
    }
    // A disk taken out or put in since the transfer: what the buffer holds
    // may belong to a disk that is no longer there. The line stays set until
    // the heads step with a disk in the drive, and reads go to the disk until
    // then.
    if ((port_in8(FDC_DIR) & DIR_DISK_CHANGED) != 0) {
        buffered_forget();
    }
    if (!READ_AHEAD || !buffered_holds(block)) {
        const ChsAddress at = lba_to_chs(block);
        if (!fdc_read_sector_chs(at.head, at.cylinder, at.sector)) {
            return false;
        }
    }
    // A fresh transfer starts with the block; one made before holds it
    // further on, in disk order.
    return dma_buffer_read(SECTOR_SIZE, (block - buffered.first) * SECTOR_SIZE, buffer);
}

void floppy_motor(bool on)
{
    if (on && floppy_drive_available != 0) {
        dor_write_and_settle(DOR_MOTOR_ON);
        floppy_motor_on = 1;
    } else {
        // The disk may be changed while the drive stands.
        buffered_forget();
        dor_write_and_settle(DOR_MOTOR_OFF);
        floppy_motor_on = 0;
    }
}

void fdc_set_enabled(bool enabled)
{
    buffered_forget();
    port_out8(FDC_DOR, enabled ? DOR_MOTOR_OFF : DOR_RESET);
}

bool floppy_controller_init()
{
    floppy_irq_flag = 0;
    floppy_drive_available = 0;
    floppy_motor_on = 0;
    root_blocks = nullptr;
    floppy_position = {0, 0, 1};
    buffered_forget();
    idt_set_gate(FLOPPY_VECTOR, floppy_irq_handler, false);
    dma_floppy_setup();
    if (!fdc_reset()) {
        return false;
    }
    floppy_drive_available = 1;
    return true;
}

void floppy_set_available(bool available)
{
    floppy_drive_available = available ? 1 : 0;
}

void floppy_serve_root(const uint8_t* blocks)
{
    root_blocks = blocks;
}

void floppy_disk_changed()
{
    buffered_forget();
}

bool floppy_root_from_disk()
{
    return root_blocks == nullptr;
}

ChsAddress floppy_last_position()
{
    return floppy_position;
}
