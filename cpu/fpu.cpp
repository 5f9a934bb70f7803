// The floating-point unit's switch-on and the saving and restoring of its
// registers (Intel SDM vol. 1, "Saving the x87 FPU State", and vol. 3,
// "Control Registers"). Only non-waiting instructions are used, so an
// exception that a program left pending is raised in that program, at its
// next waiting floating-point instruction, never in the kernel.
#include "cpu/fpu.h"

#include "lib/cpu.h"
#include "lib/string.h"

namespace {

// CPUID leaf 1, EDX.
constexpr uint32_t CPUID_FPU = 1u << 0;
constexpr uint32_t CPUID_FXSR = 1u << 24;
constexpr uint32_t CPUID_SSE = 1u << 25;

constexpr uint32_t CR4_OSFXSR = 1u << 9;       // FXSAVE/FXRSTOR take the SSE state; SSE runs
constexpr uint32_t CR4_OSXMMEXCPT = 1u << 10;  // unmasked SIMD errors raise vector 19, not #UD

// MXCSR in the FXSAVE image, and its power-on value: FNINIT leaves it alone.
constexpr uint32_t FXSAVE_MXCSR_OFFSET = 24;
constexpr uint32_t MXCSR_DEFAULT = 0x1F80;

bool unit_present = false;
bool use_fxsave = false;
FpuState clean_state;

}  // namespace

bool fpu_init()
{
    const uint32_t features = cpu_feature_flags();
    unit_present = (features & CPUID_FPU) != 0;
    if (!unit_present) {
        cpu_write_cr0((cpu_read_cr0() | CR0_EM) & ~(CR0_MP | CR0_TS));
        return false;
    }
    cpu_write_cr0((cpu_read_cr0() & ~(CR0_EM | CR0_TS)) | CR0_MP | CR0_NE);
    use_fxsave = (features & CPUID_FXSR) != 0;
    const bool sse_enabled = use_fxsave && (features & CPUID_SSE) != 0;
    if (use_fxsave) {
        cpu_write_cr4(cpu_read_cr4() | CR4_OSFXSR | (sse_enabled ? CR4_OSXMMEXCPT : 0));
    }
    cpu_fpu_reset();
    fpu_save(&clean_state);
    if (sse_enabled) {
        mem_copy(&clean_state.bytes[FXSAVE_MXCSR_OFFSET], &MXCSR_DEFAULT, sizeof MXCSR_DEFAULT);
    }
    return true;
}

void fpu_state_reset(FpuState* state)
{
    mem_copy(state, &clean_state, sizeof(FpuState));
}

void fpu_save(FpuState* state)
{
    if (!unit_present) {
        return;
    }
    if (use_fxsave) {
        cpu_fxsave(state);
    } else {
        cpu_fnsave(state);
    }
}

void fpu_restore(const FpuState* state)
{
    if (!unit_present) {
        return;
    }
    if (use_fxsave) {
        cpu_fxrstor(state);
    } else {
        cpu_frstor(state);
    }
}
