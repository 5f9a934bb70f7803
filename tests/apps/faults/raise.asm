; Raises the processor exception named by nasm -DFAULT=...: the real
; instruction where there is one, INT n where only the hardware raises it.
;   vecNN    vector NN; 15, 34, 40 and 50 have no handler: the program goes on
;   null     a read and write of address 0, which no process maps
;   stkedge  the stack pointer at the stack's bottom when the timer interrupts
%include "kval.inc"

KVAL_HEADER start

%define STACK_BASE 0x90000000       ; the lowest byte of every program's stack

start:
%ifidn FAULT, vec00
    xor ecx, ecx
    div ecx                         ; any dividend over zero
%elifidn FAULT, vec01
    pushfd
    or dword [esp], 0x100           ; TF: a debug trap after the next instruction
    popfd
    nop
%elifidn FAULT, vec03
    int3
%elifidn FAULT, vec04
    mov al, 0x7F
    add al, 1                       ; 127 + 1 overflows a signed byte: OF
    into
%elifidn FAULT, vec05
    mov eax, 10
    bound eax, [bounds]             ; 10 is outside 0..3
%elifidn FAULT, vec06
    ud2
%elifidn FAULT, vec07
    int 7                           ; the unit is on: only INT 7 reaches the vector
%elifidn FAULT, vec13
    mov ax, 0x0FF8                  ; far past the end of the six-slot GDT
    mov ds, ax
%elifidn FAULT, vec14
    mov eax, [0xA0000000]           ; nothing is mapped there
%elifidn FAULT, vec16
    fninit
    fldcw [control]                 ; FNINIT's control word with zero divide unmasked
    fld1
    fldz
    fdivp st1, st0                  ; 1 / 0 with the exception unmasked: pending
    fwait                           ; the next waiting instruction raises it
%elifidn FAULT, null
    add dword [0], 1                ; a read and a write through a null pointer
%elifidn FAULT, stkedge
    mov esp, STACK_BASE
.wait:
    jmp .wait
%else
    ; Vectors only the hardware raises (2, 8-12, 17-19 and 30: QEMU raises
    ; no SIMD floating-point exception), and those without a handler. The
    ; number is the two digits after "vec".
    %defstr FAULT_NAME FAULT
    %substr TENS FAULT_NAME 4
    %substr UNITS FAULT_NAME 5
    int (TENS - '0') * 10 + UNITS - '0'
%endif
    KVAL_CALL KVAL_EXIT             ; reached only after a vector that returns

bounds: dd 0, 3

X87_ZERO_DIVIDE_MASK equ 1 << 2     ; ZM of the x87 control word
align 4
control: dd 0x037F & ~X87_ZERO_DIVIDE_MASK
