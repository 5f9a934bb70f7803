// The little of ACPI Machine Language that power-off needs: the package of
// sleep types that follows the name "_S5_" in the DSDT.
#pragma once

#include <stdint.h>

// Opcode, package length (1-4 bytes), element count and two elements of a
// double word each: as many bytes as the two sleep types can take.
constexpr uint32_t AML_S5_PACKAGE_MAX_BYTES = 1 + 4 + 1 + 2 * 5;

// The first two elements, SLP_TYPa and SLP_TYPb, of the package in the
// `count` bytes after "_S5_". False, and both 0, when they are no package
// of two sleep types (integers of 0-7).
bool aml_s5_sleep_types(const uint8_t* bytes, uint32_t count, uint8_t* type_a, uint8_t* type_b);
