// The one piece of ACPI machine language power-off needs: the package of
// the "_S5_" name in the DSDT, which holds the sleep types of soft-off.
#pragma once

#include <stdint.h>

// Opcode, package length, element count and two elements of a double word.
constexpr uint32_t S5_PACKAGE_MAX_BYTES = 1 + 4 + 1 + 2 * 5;

// The sleep types in the package that `bytes` (`count` of them, the AML right
// after a "_S5_" name) starts with: its first two elements, SLP_TYPa and
// SLP_TYPb. False, with both left alone, when it is no package of two sleep
// types.
bool aml_s5_package(const uint8_t* bytes, uint32_t count, uint8_t* type_a, uint8_t* type_b);
