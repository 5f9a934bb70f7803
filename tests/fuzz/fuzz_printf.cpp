// con_printf and con_printf_values with fuzzed formats and argument words, and the three converters on exactly the
// buffers their contracts name (input layout: README.md).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/printf.h"
#include "fakes/fake_hw.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t WORDS = 8, STRINGS = 4;
    constexpr uint32_t STRING_AREA = 0x300000, STRING_SLOT = 0x100;  // the low 4 MiB are mapped one-to-one
    fuzz::start(false);
    uint32_t words[WORDS] = {};
    size_t at = std::min(size, sizeof words);
    std::memcpy(words, data, at);
    std::vector<std::string> strings;
    while (strings.size() < STRINGS && at < size) {
        std::string& s = strings.emplace_back();
        while (at < size && data[at] != 0 && s.size() < 63) {
            s += static_cast<char>(data[at++]);
        }
        ++at;
    }
    const std::string format(reinterpret_cast<const char*>(data) + std::min(at, size), at < size ? size - at : 0);
    // Heap copies of exactly each text and its NUL: a read past one is reported.
    std::vector<std::unique_ptr<char[]>> copies;
    for (const std::string& s : strings) {
        std::strcpy(copies.emplace_back(new char[s.size() + 1]).get(), s.c_str());
    }
    const std::unique_ptr<char[]> owned(new char[format.size() + 1]);
    char* fmt = static_cast<char*>(std::memcpy(owned.get(), format.c_str(), format.size() + 1));
    std::string kinds;  // the conversions con_printf takes values for: 's' or 'n'
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '%' && format[i + 1] != '\0' && std::strchr("scixb", format[i + 1]) != nullptr) {
            kinds += format[++i] == 's' ? 's' : 'n';
        }
    }
    // At most 8 conversions get arguments: more would read past the variadic ones.
    if (kinds.size() <= WORDS) {
        uintptr_t args[WORDS] = {};
        for (size_t i = 0, next = 0; i < kinds.size(); ++i) {
            args[i] = kinds[i] == 'n'                               ? words[i]
                      : next < copies.size() && (words[i] & 1) == 0 ? reinterpret_cast<uintptr_t>(copies[next++].get())
                                                                    : 0;
        }
        con_set_cursor(words[0] % (CONSOLE_COLUMNS + 1), words[1] % (CONSOLE_ROWS + 1));
        con_printf(fmt, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
    }
    // As SYS_PRINTF passes its words.
    uint32_t values[WORDS];
    for (size_t i = 0; i < WORDS; ++i) {
        values[i] = words[i];
        if (i < kinds.size() && kinds[i] == 's') {
            const size_t which = (words[i] >> 1) % STRINGS;
            const std::string s = which < strings.size() ? strings[which] : std::string();
            values[i] = (words[i] & 1) != 0 ? 0 : STRING_AREA + static_cast<uint32_t>(which) * STRING_SLOT;
            if (values[i] != 0) {
                std::memcpy(fake::phys(values[i]), s.c_str(), s.size() + 1);
            }
        }
    }
    con_printf_values(fmt, values, words[2] % (WORDS + 1));
    con_printf_values(fmt, values, 0);
    for (const uint32_t word : words) {  // on buffers of exactly the sizes printf.h gives
        const std::unique_ptr<char[]> dec(new char[12]), bin(new char[33]), hex(new char[9]());
        int_to_dec(static_cast<int32_t>(word), dec.get());
        fuzz::check(std::to_string(static_cast<int32_t>(word)) == dec.get(), "int_to_dec disagrees");
        int_to_bin(word, bin.get());
        int_to_hex(word, hex.get());
    }
    fuzz::check(con_get_x() <= CONSOLE_COLUMNS && con_get_y() <= CONSOLE_ROWS, "the cursor left the screen");
    return 0;
}
