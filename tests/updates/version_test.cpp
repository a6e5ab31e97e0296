/*
 * Checks how version texts are parsed, how two versions compare and which version is offered to a
 * running build. The tests that expect valid versions assert that both texts parsed before they
 * dereference the results. The ascending list serves as the expected order, so a new entry has to
 * go in at its place by precedence.
 */
#include <gtest/gtest.h>

#include "updates/version.h"

namespace tw::updates {
namespace {

// In ascending order of precedence.
const std::vector<std::string> ascending = {
    "0.3.0",          "0.3.1-alpha",   "0.3.1-alpha.1", "0.3.1-alpha.beta", "0.3.1-beta",     "0.3.1-beta.2",
    "0.3.1-beta.11",  "0.3.1-rc.1",    "0.3.1",         "0.4.0",            "1.0.0-0",        "1.0.0-0.a",
    "1.0.0-1",        "1.0.0-A",       "1.0.0-a",       "1.0.0",            "1.2.0",          "1.10.0",
    "10.0.0",         "18446744073709551615.0.0",
};

// Runs through both directions of each pair and each version against itself, so an asymmetric
// comparison shows up too.
TEST(VersionTest, OrdersEveryPairBySemanticVersionPrecedence) {
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            const auto a = Version::parse(ascending[i]);
            const auto b = Version::parse(ascending[j]);
            ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
            // The positions stand for the expected result: 0.3.1-beta.2 at index 5 and
            // 0.3.1-beta.11 at index 6 must compare as less, which a comparison as text would get
            // wrong.
            EXPECT_EQ(compare(*a, *b), i <=> j) << ascending[i] << " against " << ascending[j];
        }
    }
}

TEST(VersionTest, BuildMetadataTakesNoPartInOrdering) {
    const auto plain = Version::parse("1.0.0-rc.1");
    const auto built = Version::parse("1.0.0-rc.1+build.5");
    ASSERT_TRUE(plain && built);
    // The metadata is kept in the parsed version, though the comparison below ignores it.
    EXPECT_EQ(built->build, "build.5");
    EXPECT_EQ(compare(*plain, *built), std::strong_ordering::equal);
}

TEST(VersionTest, AReleaseBuildIsOfferedNewerReleasesOnlyAndAPreReleaseBuildBoth) {
    // A running release refuses even 99.0.0-rc.1, while 0.3.0-rc.1 takes 0.4.0-beta. Equal and
    // older versions are refused to both.
    const struct {
        const char* running;
        const char* offered;
        bool is_offered_to_it;
    } cases[] = {
        {"0.3.0", "0.4.0", true},          {"0.3.0", "99.0.0-rc.1", false}, {"0.3.0", "0.3.1-alpha", false},
        {"0.3.0", "0.3.0", false},         {"0.3.0", "0.2.9", false},       {"0.3.0", "0.4.0+build.2", true},
        {"0.3.0-rc.1", "0.3.0-rc.2", true}, {"0.3.0-rc.1", "0.3.0", true},   {"0.3.0-rc.1", "0.4.0-beta", true},
        {"0.3.0-rc.1", "0.3.0-rc.1", false}, {"0.3.0-rc.1", "0.3.0-beta", false}, {"0.3.0-rc.1", "0.2.0", false},
    };
    for (const auto& c : cases) {
        const auto running = Version::parse(c.running);
        const auto offered = Version::parse(c.offered);
        ASSERT_TRUE(running && offered) << c.running << " " << c.offered;
        // The offered version is the first argument and the running one the second; swapped, the
        // newer cases would turn round.
        EXPECT_EQ(is_offered(*offered, *running), c.is_offered_to_it) << c.offered << " to " << c.running;
    }
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
    // 18446744073709551616 is one more than an unsigned 64-bit number holds; the ascending list
    // has the largest that fits.
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "1.0.0 ", "01.0.0", "1.00.0", "1.0.0-",
                             "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a..b", "1.0.0-a_b", "1.-1.0", "1.0.x",
                             "18446744073709551616.0.0", "1.0.0-\xc3\xa9"})
        EXPECT_FALSE(Version::parse(text)) << text;
}

}  // namespace
}  // namespace tw::updates
