// The start of a .kvx program: exe_load, then app_bootstrap in the new process, bounded by the image region whatever
// the chain and the size claim (input layout: README.md).
#include <cstring>
#include <memory>

#include "drivers/floppy_cache.h"
#include "fakes/fake_hw.h"
#include "fakes/processes.h"
#include "lib/physmem.h"
#include "lib/status.h"
#include "mm/pmm.h"
#include "proc/exe.h"
#include "proc/process.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start(true);
    if (size == 0 || size > 64 * 1024 + 1) {
        return -1;
    }
    const uint8_t control = data[0], *file = data + 1;
    const size_t file_size = size - 1;
    if (file_size >= EXE_HEADER_BYTES) {
        const std::unique_ptr<uint8_t[]> header(new uint8_t[EXE_HEADER_BYTES]);  // a read past it is reported
        std::memcpy(header.get(), file, EXE_HEADER_BYTES);
        const int32_t checked = exe_check_header(header.get());
        fuzz::check(checked <= 0 && checked >= -6, "exe_check_header: a result outside 0 to -6");
    }
    const auto bytes = static_cast<uint32_t>(file_size);
    // Bits 5 and 6 of the control byte pick the size the directory entry claims: for a 1000-byte
    // file, 1000, 500, 9192 or 0xFFFFF000.
    const uint32_t claims[] = {bytes, bytes / 2, bytes + 8192, 0xFFFFF000u};
    const uint32_t claimed = claims[(control >> 5) & 3];
    uint16_t last = fuzz::disk::make("A       KVX", file, file_size, claimed);
    // The low four bits lengthen the chain past the cluster make returns, each new cluster ending
    // it. With last 5 and a count of 3: 5 to 6, 6 to 7, 7 to 8, 8 marked 0xFFF.
    for (uint32_t i = 0; i < (control & 0x0F) && file_size != 0; ++i, ++last) {
        fuzz::disk::set_fat(last, static_cast<uint16_t>(last + 1));
        fuzz::disk::set_fat(static_cast<uint16_t>(last + 1), 0xFFF);
    }
    // Bit 4 links the last cluster back to cluster 2, so the chain loops.
    if ((control & 0x10) != 0 && file_size != 0) {
        fuzz::disk::set_fat(last, 2);
    }
    fuzz::check(floppy_refresh(), "the caches of a sound disk did not load");
    const bool plain = (control & 0x1F) == 0 && claimed == file_size;  // the chain is the file's alone
    const uint32_t heap_before = fuzz::heap_blocks(), frames_before = pmm_used_size(true);
    exe_load_status_reset();
    char path[] = "a:\\a.kvx";
    if (exe_load(path, 0x1234, 3, PROCESS_APPLICATION) == STATUS_OK) {
        constexpr uint32_t PID = FIRST_APPLICATION_PID;
        // The new process must be current for app_bootstrap; reaching the program shows up as
        // fake::Entered.
        fake::processes::run(PID);
        bool entered = false;
        try {
            app_bootstrap();
        } catch (const fake::Entered& at) {
            entered = true;
            fuzz::check(at.entry == EXE_IMAGE_BASE + EXE_ENTRY_OFFSET, "entered elsewhere than byte 10");
        } catch (const fuzz::OutOfKeys&) {
            // A failed start waits to be ended; its first wait ends the run here.
        }
        // exe_load_status holds what the start reported, so it must be STATUS_OK exactly when the
        // program was entered.
        fuzz::check(entered == (exe_load_status() == STATUS_OK), "the load status disagrees with the start");
        fuzz::check(!fuzz::disk::motor_running(), "the start left the motor on");
        const auto image = [](size_t at) {
            return static_cast<const uint8_t*>(virt_ptr(static_cast<uint32_t>(EXE_IMAGE_BASE + at)));
        };
        fuzz::check(!entered || exe_check_header(image(0)) == 0, "entered a program whose header is not valid");
        for (size_t i = 0; entered && plain && i < file_size; ++i) {  // page by page: frames need not be consecutive
            fuzz::check(*image(i) == file[i], "the image region does not hold the file");
        }
        fake::processes::run(SYSTEM_PID);
        // Only a process still active is terminated; after process_reap_marked the slot must be
        // inactive either way.
        if (process_is_active(PID) != 0) {
            fuzz::check(process_terminate(PID) == STATUS_OK, "the started process could not be ended");
        }
        process_reap_marked();
        fuzz::check(process_is_active(PID) == 0, "the process outlived its end");
    }
    // Loaded or not, frames and heap blocks must be back at their counts from before exe_load.
    fuzz::check(pmm_used_size(true) == frames_before, "a start kept frames");
    fuzz::check_no_leak(heap_before, "a start kept a heap block");
    return 0;
}
