// The kernel's string, memory and character routines.
#include "lib/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(String, CompareCopySearchAndSubstring)
{
    EXPECT_EQ(str_compare("ab", "abc") * 100 + str_compare("\xE9", "A") * 10 + str_compare("", ""), -90);
    char up[] = "abcdef";
    mem_copy(up + 1, up, 4);  // ascending order repeats the first byte
    EXPECT_STREQ(up, "aaaaaf");
    const char text[] = "_S5x__S5_";
    EXPECT_EQ(mem_find(text, 9, "_S5_", 4), 5);
    EXPECT_EQ(mem_find(text, 8, "_S5_", 4), -1) << "the last byte is not looked at";
    EXPECT_EQ(mem_find(text, 3, "_S5", 4), -1) << "shorter than the needle";
    EXPECT_EQ(mem_find(text, 0, "", 0), 0);
    EXPECT_EQ(mem_sum8("\x80\x80\x01", 3), 1);
    const char* s = "hello\xE9";  // str_find_char reads signed bytes
    EXPECT_EQ(str_find_char(s, -23), s + 5);
    EXPECT_EQ(str_find_char(s, 0xE9), nullptr);
    EXPECT_EQ(str_index_of('l', "hello", 3) * 10 + str_index_of('o', "hello", 5), 29);

    // The inclusive range without a terminator; -1 for a reversed range or a
    // negative start (which would read before the string), -2 past the end.
    const struct {
        int32_t from, to, result;
        std::string written;
    } cases[] = {{0, 5, 0, std::string("hello\0##", 8)},
                 {2, 2, 0, "l#######"},
                 {3, 1, -1, "########"},
                 {0, 6, -2, "########"},
                 {-2, 1, -1, "########"}};
    for (const auto& c : cases) {
        std::string dst(8, '#');
        EXPECT_EQ(str_substring("hello", dst.data(), c.from, c.to), c.result) << c.from << ".." << c.to;
        EXPECT_EQ(dst, c.written) << c.from << ".." << c.to;
    }
}

TEST(String, CaseFoldingAffixesAndNumbers)
{
    std::string dst(8, '#');
    str_to_lower("PROG.@Z[", dst.data());
    EXPECT_EQ(dst, "prog.@z[");
    str_to_upper("a:\\`z{", dst.data());
    EXPECT_EQ(dst, "A:\\`Z{z[") << "no terminator written";
    const struct {
        const char *s, *affix;
        bool starts, ends;
    } affixes[] = {{"A:\\DIR", "a:\\", true, false},
                   {".KVX", ".kvx", true, true},
                   {"ab", "xab", false, false},
                   {"a.kvx.txt", ".kvx", false, false},
                   {"A.KV@", ".kv`", false, false}};
    for (const auto& c : affixes) {
        EXPECT_EQ(str_starts_with_nocase(c.s, c.affix), c.starts) << c.s << " starts with " << c.affix;
        EXPECT_EQ(str_ends_with_nocase(c.s, c.affix), c.ends) << c.s << " ends with " << c.affix;
    }
    // Every position after the sign carries a decimal weight, digit or not,
    // and the arithmetic wraps modulo 2^32.
    const struct {
        const char* text;
        int32_t value;
    } numbers[] = {{"-45", -45}, {"12a", 120}, {"a12", 12}, {"-", 0}, {"4294967295", -1}, {"-2147483648", INT_MIN}};
    for (const auto& c : numbers) {
        EXPECT_EQ(str_to_int(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(char_is_ascii(-1) && !char_is_ascii(128));
    EXPECT_EQ(int_abs(INT_MIN), INT_MIN);
}

}  // namespace
