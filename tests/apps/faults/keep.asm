; Holds values in the registers a task switch must give back (EBP = 0 among
; them, as code without a frame pointer has it) and a mark of its own in XMM1
; while it adds 1.0 to an x87 register twenty million times, then checks them.
; Two copies at once must both end with the exact sum; each starts counting
; once both have counted themselves in the system data entry KEEP.
%include "kval.inc"

KVAL_HEADER start

%define ROUNDS   20000000
%define EBX_MARK 0xB0B0B0B0
%define ESI_MARK 0x51515151
%define EDI_MARK 0xD1D1D1D1

start:
    mov ebx, gate
    mov ecx, 1
    KVAL_CALL KVAL_DATA_ADD         ; the first copy: KEEP = 1
    cmp edx, KVAL_NAME_PRESENT
    jne .wait
    KVAL_CALL KVAL_DATA_GET         ; the second: KEEP + 1
    lea ecx, [edx + 1]
    KVAL_CALL KVAL_DATA_SET
.wait:
    KVAL_CALL KVAL_DATA_GET
    cmp edx, 2
    jl .wait

    ; XMM1 only where there is SSE (CPUID 1, EDX bit 25): a Pentium has none.
    mov eax, 1
    cpuid
    bt edx, 25
    setc byte [has_sse]

    ; A mark that differs between two copies: the time stamp's low bits made
    ; a float in [1, 2), never a NaN (which compares unequal to itself).
    rdtsc
    and eax, 0x007FFFFF
    or eax, 0x3F800000
    mov [mark], eax
    mov [mark + 4], eax
    mov [mark + 8], eax
    mov [mark + 12], eax
    cmp dword [has_sse], 0
    je .marked
    movups xmm1, [mark]
.marked:

    fninit
    fld1                            ; ST1 = 1.0
    fldz                            ; ST0 = the sum
    mov ecx, ROUNDS
    mov ebx, EBX_MARK
    mov esi, ESI_MARK
    mov edi, EDI_MARK
    xor ebp, ebp
.add:
    fadd st0, st1
    dec ecx
    jnz .add

    ; Anything but zero: a register came back changed.
    xor ebx, EBX_MARK
    xor esi, ESI_MARK
    xor edi, EDI_MARK
    or ebx, esi
    or ebx, edi
    or ebx, ebp
    cmp dword [has_sse], 0
    je .report
    movups xmm2, [mark]
    cmpneqps xmm2, xmm1
    movmskps eax, xmm2
    or ebx, eax
.report:
    fistp dword [sum]
    mov edx, [sum]
    test ebx, ebx
    mov ebx, kept_text
    jz .print
    mov ebx, changed_text
.print:
    KVAL_CALL KVAL_PRINTF
    mov ebx, gate                   ; one copy out: KEEP - 1, removed at 0
    KVAL_CALL KVAL_DATA_GET
    lea esi, [edx - 1]              ; ESI is kept across calls; ECX is not
    mov ecx, esi
    KVAL_CALL KVAL_DATA_SET
    test esi, esi
    jg .exit
    KVAL_CALL KVAL_DATA_REMOVE
.exit:
    KVAL_CALL KVAL_EXIT

gate:         db "KEEP", 0
kept_text:    db 10, "Sum %i; EBX, ESI, EDI, EBP and XMM1 kept.", 0
changed_text: db 10, "Sum %i; a register changed.", 0

align 16
mark: times 4 dd 0
sum:  dd 0
has_sse: dd 0
