// The floating-point unit, shared by every process in turn: each keeps its
// own copy of the unit's registers (x87, and MMX and SSE where the processor
// has FXSAVE), which the task switch saves and restores. The kernel itself
// computes no floating point.
#pragma once

#include <stdint.h>

// Room for the larger of the two images, FXSAVE's 512 bytes, at the 16-byte
// alignment FXSAVE needs (FNSAVE's 108 bytes use the start of it).
struct alignas(16) FpuState {
    uint8_t bytes[512];
};
static_assert(sizeof(FpuState) == 512);
static_assert(alignof(FpuState) == 16);

// Turns the unit on for programs: CR0.EM and TS clear, MP and NE set, so
// that an unmasked x87 error raises vector 16; where the processor has
// FXSAVE, CR4.OSFXSR (SSE instructions run) and, with SSE, OSXMMEXCPT
// (unmasked SIMD errors raise vector 19). Then records the state a new
// process starts from. A processor without a unit keeps CR0.EM set, so an
// x87 instruction raises "Device Not Available". Returns whether a unit is
// there.
bool fpu_init();
// The state FNINIT gives, as a new process starts with it: every exception
// masked, 64-bit precision, round to nearest (control word 0x037F), and with
// SSE, MXCSR 0x1F80 (all SIMD exceptions masked).
void fpu_state_reset(FpuState* state);
void fpu_save(FpuState* state);
void fpu_restore(const FpuState* state);
