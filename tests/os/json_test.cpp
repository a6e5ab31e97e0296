/*
 * Checks the nesting limit on raw text, then that parsing refuses text that is too deep or has
 * anything after its value, giving a discarded result for the caller to test.
 */
#include "os/json.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(NestingLimit, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        bool within;
    };
    // The limit is 128 levels open at once, arrays and objects together: one array around 127
    // objects passes. An escaped backslash leaves the next quote to close the string, so the 200
    // brackets after it count.
    const Case cases[] = {
        {nested(128), true},
        {nested(129), false},
        {nested(129, '{', '}'), false},
        {"[" + nested(127, '{', '}') + "]", true},
        // Brackets inside strings, escaped quotes included, are text.
        {"[\"" + std::string(500, '[') + "\"]", true},
        {"[\"\\\"" + std::string(500, '{') + "\"]", true},
        {"[\"\\\\\"" + nested(200) + "]", false},
        // Siblings do not add up.
        {"[" + nested(100) + "," + nested(100) + "]", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(within_nesting_limit(c.text), c.within) << c.text.substr(0, 40);
}

TEST(NestingLimit, DeepDocumentIsRefusedWithoutCrashing) {
    const std::string deep = "{\"x\":" + nested(100000) + "}";
    EXPECT_TRUE(parse_outside_json<Json>(deep).is_discarded());
    EXPECT_TRUE(parse_outside_json<nlohmann::json>(deep).is_discarded());
    const auto fine = parse_outside_json<Json>("{\"b\":[1,[2]],\"a\":null}");
    ASSERT_TRUE(fine.is_object());
    // Json keeps b before a, as written; nlohmann::json would sort the keys.
    EXPECT_EQ(to_json_text(fine), "{\"b\":[1,[2]],\"a\":null}");
    EXPECT_TRUE(parse_outside_json<Json>("{} x").is_discarded());
}

}  // namespace
}  // namespace tw
