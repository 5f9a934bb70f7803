// A reader for the package after "_S5_", and nothing more of AML (the ACPI
// manual's grammar: DefPackage, PkgLength, ComputationalData).
#include "drivers/aml.h"

namespace {

// AML: Name (_S5_, Package () {SLP_TYPa, SLP_TYPb, ...}) is the name, the
// package opcode, its length in 1-4 bytes (bits 6-7 of the first count the
// bytes that follow), the element count, then the elements, each an integer:
// Zero, One, or a byte, word or double word after its prefix.
enum AmlOpcode : uint8_t {
    AML_ZERO = 0x00,
    AML_ONE = 0x01,
    AML_BYTE_PREFIX = 0x0A,
    AML_WORD_PREFIX = 0x0B,
    AML_DWORD_PREFIX = 0x0C,
    AML_PACKAGE = 0x12,
};
constexpr uint32_t AML_PACKAGE_LENGTH_SHIFT = 6;
constexpr uint32_t SLP_TYP_MAX = 7;  // three bits in the PM1 control port

// The bytes after the name, as far as the table goes.
struct AmlBytes {
    const uint8_t* bytes;
    uint32_t count;
    uint32_t at;  // the next byte to take
};

bool aml_take(AmlBytes* aml, uint8_t* byte)
{
    if (aml->at >= aml->count) {
        return false;
    }
    *byte = aml->bytes[aml->at++];
    return true;
}

// One integer element of a package: Zero, One, or a prefixed constant.
bool aml_integer(AmlBytes* aml, uint32_t* value)
{
    uint8_t opcode = 0;
    if (!aml_take(aml, &opcode)) {
        return false;
    }
    uint32_t bytes = 0;
    switch (opcode) {
        case AML_ZERO:
        case AML_ONE:
            *value = opcode;
            return true;
        case AML_BYTE_PREFIX:
            bytes = 1;
            break;
        case AML_WORD_PREFIX:
            bytes = 2;
            break;
        case AML_DWORD_PREFIX:
            bytes = 4;
            break;
        default:
            return false;
    }
    *value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        if (!aml_take(aml, &byte)) {
            return false;
        }
        *value |= uint32_t{byte} << (8 * i);
    }
    return true;
}

}  // namespace

bool aml_s5_sleep_types(const uint8_t* bytes, uint32_t count, uint8_t* type_a, uint8_t* type_b)
{
    *type_a = 0;
    *type_b = 0;
    AmlBytes aml = {bytes, count, 0};
    uint8_t opcode = 0;
    uint8_t lead = 0;
    uint8_t elements = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    if (!aml_take(&aml, &opcode) || opcode != AML_PACKAGE || !aml_take(&aml, &lead)) {
        return false;
    }
    aml.at += lead >> AML_PACKAGE_LENGTH_SHIFT;  // the length's further bytes
    if (!aml_take(&aml, &elements) || elements < 2 || !aml_integer(&aml, &a) || !aml_integer(&aml, &b) ||
        a > SLP_TYP_MAX || b > SLP_TYP_MAX) {
        return false;
    }
    *type_a = static_cast<uint8_t>(a);
    *type_b = static_cast<uint8_t>(b);
    return true;
}
