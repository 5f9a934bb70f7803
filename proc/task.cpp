// A new process's address space: a copy of the kernel's mappings and the
// two-page stack at 0x90000000. process_create gives one to a process that
// starts inside the kernel, such as the shell; the loader builds the
// processes of executables on the same.
#include "proc/task.h"

#include "lib/cpu.h"
#include "lib/status.h"
#include "mm/pmm.h"
#include "mm/vmm.h"

namespace {

constexpr int COPY_ATTEMPTS = 10;

}  // namespace

int32_t process_space_create(uint32_t* directory_out)
{
    // Directories are reached by physical address: from the first 4 MiB.
    const uint32_t directory = vmm_alloc_paging_frames(DIRECTORY_FRAMES);
    if (directory == 0) {
        return STATUS_OUT_OF_MEMORY;
    }
    bool copied = false;
    for (int attempt = 0; attempt < COPY_ATTEMPTS && !copied; ++attempt) {
        copied = vmm_copy_mappings(directory, vmm_kernel_directory());
        if (!copied) {
            vmm_release_tables(directory);  // the tables of the failed attempt, and a zeroed page
        }
    }
    if (!copied) {
        pmm_free_frames(directory, DIRECTORY_FRAMES);
        return STATUS_MAPPING_FAILED;
    }
    if (vmm_alloc_map(PROCESS_STACK_BASE, PROCESS_STACK_PAGES, false, directory) != VMM_OK) {
        vmm_free_directory(directory, DIRECTORY_FRAMES);
        return STATUS_BAD_ARGUMENT;
    }
    *directory_out = directory;
    return STATUS_OK;
}

void process_space_free(uint32_t directory)
{
    vmm_unmap_free(PROCESS_STACK_BASE, PROCESS_STACK_PAGES, directory);
    vmm_free_directory(directory, DIRECTORY_FRAMES);
}

int32_t process_create(const char* name, uint32_t entry, uint32_t image_size, uint32_t initial_edx, uint32_t time_slice,
                       uint32_t type)
{
    if (entry == 0 || image_size == 0 || !process_name_fits(name)) {
        return STATUS_BAD_ARGUMENT;
    }
    uint32_t directory = 0;
    const int32_t built = process_space_create(&directory);
    if (built != STATUS_OK) {
        return built;
    }
    ProcessRecord record = process_record_new(name, entry, directory, initial_edx, time_slice, type);
    record.image_pages = image_size / PAGE_SIZE + 2;
    if (process_add(record) != STATUS_OK) {
        process_space_free(directory);
        return STATUS_BAD_ARGUMENT;
    }
    return STATUS_OK;
}
