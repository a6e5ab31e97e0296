/*
 * Checks the repair of text into valid UTF-8 together with the validity test. Each case runs
 * through both functions, so they have to agree on what is valid.
 */
#include "os/utf8.h"

#include <gtest/gtest.h>

namespace tw::os {
namespace {

struct Utf8Case {
    std::string input;
    std::string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class ToValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
    const auto& c = GetParam();
    EXPECT_EQ(to_valid_utf8(c.input), c.expected);
    // Repaired text has to pass the validity test, and an input is valid exactly when the repair
    // leaves it unchanged.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input)));
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string R = "\xEF\xBF\xBD";

// "\xFF" and "b" are separate literals because b is a hex digit and would join the escape. The nul
// case passes its length, 6, since a bare literal would end at the nul.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToValidUtf8,
    ::testing::Values(Utf8Case{"plain ascii", "plain ascii"}, Utf8Case{"配对码 ✓ 😀", "配对码 ✓ 😀"},
                      Utf8Case{"a\xFF" "b", "a" + R + "b"},
                      // A truncated three-byte sequence is one subpart.
                      Utf8Case{"\xE6\x97" "x", R + "x"},
                      Utf8Case{"end\xE6", "end" + R},
                      // Overlong encodings and surrogates are refused byte by byte.
                      Utf8Case{"\xC0\xAF", R + R}, Utf8Case{"\xED\xA0\x80", R + R + R},
                      // Above U+10FFFF.
                      Utf8Case{"\xF4\x90\x80\x80", R + R + R + R},
                      Utf8Case{"\x80\x80", R + R}, Utf8Case{std::string("nul\0ok", 6), std::string("nul\0ok", 6)}));

}  // namespace
}  // namespace tw::os
