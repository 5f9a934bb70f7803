// The kernel's string, memory and character routines.
#include "lib/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A negative start would read before the string; an end past the terminator is -2. Every position
// after the sign carries a decimal weight, digit or not.
TEST(String, SearchesSubstringsCaseFoldingAffixesAndNumbers)
{
    const char text[] = "_S5x__S5_";
    EXPECT_EQ(
        (std::vector<int32_t>{mem_find(text, 9, "_S5_", 4), mem_find(text, 8, "_S5_", 4), mem_find(text, 3, "_S5", 4)}),
        (std::vector<int32_t>{5, -1, -1}));
    EXPECT_EQ(str_index_of('l', "hello", 3) * 10 + str_index_of('o', "hello", 5), 29);
    // clang-format off
    const struct { int32_t from, to, result; std::string written; } cases[] = {
        {0, 5, 0, std::string("hello\0##", 8)}, {3, 1, -1, "########"}, {0, 6, -2, "########"}, {-2, 1, -1, "########"}};
    // clang-format on
    for (const auto& c : cases) {
        std::string dst(8, '#');
        const int32_t result = str_substring("hello", dst.data(), c.from, c.to);
        EXPECT_EQ(std::to_string(result) + " " + dst, std::to_string(c.result) + " " + c.written)
            << c.from << ".." << c.to;
    }
    std::string dst(8, '#');
    str_to_lower("PROG.@Z[", dst.data());
    EXPECT_EQ(dst, "prog.@z[");
    // clang-format off
    const struct { const char *s, *affix; bool starts, ends; } affixes[] = {
        {"A:\\DIR", "a:\\", true, false}, {".KVX", ".kvx", true, true}, {"ab", "xab", false, false},
        {"a.kvx.txt", ".kvx", false, false}, {"A.KV@", ".kv`", false, false}};
    // clang-format on
    for (const auto& c : affixes) {
        EXPECT_EQ(str_starts_with_nocase(c.s, c.affix), c.starts) << c.s << " starts with " << c.affix;
        EXPECT_EQ(str_ends_with_nocase(c.s, c.affix), c.ends) << c.s << " ends with " << c.affix;
    }
    // clang-format off
    for (const auto& [number, value] : {std::pair{"-45", -45}, {"12a", 120}, {"4294967295", -1}, {"9\0" "9", 9}}) {
        // clang-format on
        EXPECT_EQ(str_to_int(number), value) << number;
    }
}

}  // namespace
