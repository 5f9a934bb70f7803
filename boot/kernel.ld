/* The kernel runs at 0xC0000000, where the boot loader maps the image it
   copied to physical 0x100000. The output is a flat image starting with the
   header of boot/entry.asm. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(kernel_entry)

SECTIONS
{
    . = 0xC0000000;
    __kernel_start = .;

    .text : {
        KEEP(*(.header))
        *(.text .text.*)
    }

    .rodata ALIGN(16) : {
        *(.rodata .rodata.*)
    }

    .init_array ALIGN(4) : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }

    .data ALIGN(16) : {
        *(.data .data.*)
    }

    .bss ALIGN(16) : {
        *(.bss .bss.* COMMON)
    }

    /* Whole sectors: the footprint is reported to the kernel in sectors. */
    . = ALIGN(512);
    __kernel_end = .;
    __kernel_footprint = __kernel_end - __kernel_start;

    /* Page 0xC00FF000 guards the kernel stack above it: never mapped. */
    ASSERT(__kernel_end <= 0xC00FF000, "the kernel image reaches the kernel stack's guard page")

    /DISCARD/ : {
        *(.comment .note .note.* .eh_frame .eh_frame_hdr)
    }
}
