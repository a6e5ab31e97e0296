/*
 * Checks how the home and configuration directories are chosen from an Environment built by each
 * test, and how times are formatted.
 */
#include "os/platform.h"

#include <gtest/gtest.h>

namespace tw::os {
namespace {

TEST(HomeDirectory, PrefersANonEmptyHomeVariable) {
    Environment env;
    env.set("HOME", "/home/somebody");
    EXPECT_EQ(home_directory(env), fs::path("/home/somebody"));

    // Empty or absent: the user database decides, and root always has an entry.
    env.set("HOME", "");
    // The entry depends on who runs the test, so the empty and absent cases are compared with each
    // other, not with a fixed path.
    const auto from_database = home_directory(env);
    env.unset("HOME");
    EXPECT_EQ(home_directory(env), from_database);
}

TEST(ConfigDirectory, FollowsXdgWhenAbsoluteElseDotConfig) {
    Environment env;
    const fs::path home = "/home/somebody";
    EXPECT_EQ(config_directory(env, home), home / ".config");
    env.set("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(config_directory(env, home), home / ".config");
    env.set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(config_directory(env, home), fs::path("/xdg"));
    env.unset("XDG_CONFIG_HOME");
    // With neither the variable nor a home there is nothing to build a path from.
    EXPECT_EQ(config_directory(env, std::nullopt), std::nullopt);
}

TEST(Clock, FormatsRfc3339InUtc) {
    EXPECT_EQ(format_rfc3339_utc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_utc(1797307506789), "2026-12-15T04:05:06.789Z");
    // Rounds down, not towards zero: -1 ms is second -1 plus 999 ms.
    EXPECT_EQ(format_rfc3339_utc(-1), "1969-12-31T23:59:59.999Z");
}

TEST(Clock, LocalTimeOfDayHasNoDate) {
    const std::string now = system_clock()->local_time_of_day();
    // Only the length and the colons are fixed, as in 04:05:06.
    ASSERT_EQ(now.size(), 8u);
    EXPECT_EQ(now[2], ':');
    EXPECT_EQ(now[5], ':');
}

}  // namespace
}  // namespace tw::os
