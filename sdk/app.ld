/* A KVAL application: one flat image loaded at 0x80000000, the 15-byte
   header first, the start code right behind it (the header's jump must stay
   below 256 bytes), then code, constants, data and the zeroed data, all in
   the file so that nothing depends on what lies past its end. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(kval_start)

SECTIONS
{
    . = 0x80000000;
    .image : {
        KEEP(*(.kvx_header))
        KEEP(*(.text.kval_start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
        *(.bss .bss.*)
        *(COMMON)
        /* A zero-sized file would be refused; this also ends the image on a word. */
        LONG(0)
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors) }
}

ASSERT(kval_start - 0x80000000 - 15 < 256, "kval_start is out of the header jump's reach")
