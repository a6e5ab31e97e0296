/*
 * Fixes the rules for the page's own address space: which URIs count as the application's page,
 * which asset a URI names, and the form of the shared constants. The URI rules are tables run
 * through is_own_page and asset_path_of; the constants are checked for the shape other components
 * rely on.
 */
#include "desktop/page_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tw::desktop {
namespace {

struct OwnPageCase {
    std::string_view uri;
    bool own;
};

TEST(PagePolicy, OnlyUrisUnderOurRootAreOurPage) {
    const OwnPageCase cases[] = {
        {"tidewharf://app/", true},
        {"tidewharf://app/index.html", true},
        {"tidewharf://app/assets/page.js?v=2#top", true},
        {"tidewharf://app", false},
        {"tidewharf://app.example.com/", false},
        {"tidewharf://other/index.html", false},
        {"TIDEWHARF://app/", false},
        {"https://tidewharf://app/", false},
        {"https://example.com/tidewharf://app/", false},
        {"about:blank", false},
        {"file:///index.html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

struct AssetCase {
    std::string_view uri;
    std::string_view path;
};

TEST(PagePolicy, AssetPathDropsQueryAndFragmentAndServesTheEntryForTheRoot) {
    // The path ends at whichever of "?" and "#" comes first, so both "a#b?c" and "a?b#c" give "a".
    // An empty path becomes index.html.
    const AssetCase cases[] = {
        {"tidewharf://app/", "index.html"},
        {"tidewharf://app/?reload=1", "index.html"},
        {"tidewharf://app/#settings", "index.html"},
        {"tidewharf://app/index.html", "index.html"},
        {"tidewharf://app/page.js", "page.js"},
        {"tidewharf://app/assets/page.css?v=2#x", "assets/page.css"},
        {"tidewharf://app/a#b?c", "a"},
        {"tidewharf://app/a?b#c", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

TEST(PagePolicy, TheRootIsUnderTheScheme) {
    // The 3 is the length of "://".
    EXPECT_EQ(page_root.substr(0, page_scheme.size() + 3), std::string(page_scheme) + "://");
}

TEST(PagePolicy, ThePolicyAllowsOnlyOurOwnContentAndDataImages) {
    EXPECT_NE(page_content_security_policy.find("default-src 'self'"), std::string_view::npos);
    EXPECT_NE(page_content_security_policy.find("img-src 'self' data:"), std::string_view::npos);
}

TEST(PagePolicy, TheBackgroundIsAColourGtkAndCssBothRead) {
    // "#rgb" or "#rrggbb": what gdk_rgba_parse and the stylesheet share.
    ASSERT_TRUE(page_background.size() == 4 || page_background.size() == 7) << page_background;
    EXPECT_EQ(page_background[0], '#');
    // The search starts at 1 to skip the "#"; npos means that only hex digits follow.
    EXPECT_EQ(page_background.find_first_not_of("0123456789abcdefABCDEF", 1), std::string_view::npos);
}

}  // namespace
}  // namespace tw::desktop
