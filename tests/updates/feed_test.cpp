/*
 * Checks how feed text and its dates are parsed and how an update is turned into JSON. The date
 * tests send text through the RFC 3339 parser and compare the display form or expect a refusal.
 * The feed tests give parse_feed a literal document and a fixed platform name, then compare the
 * fields read or the exact error text. The last test starts from Update values built by hand, with
 * no feed involved. The tests share only a constant, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "updates/feed.h"
#include "updates/update_info.h"

namespace tw::updates {
namespace {

// The display form drops the hour's leading zero, trims trailing zeros of the fraction but keeps
// one digit, and cuts after nine digits: ".250" becomes ".25", ".000" becomes ".0" and
// ".1234567891" becomes ".123456789". The offset is written out as given, and the time is not
// shifted to UTC.
TEST(FeedTest, DateTextFollowsTheRecordsForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
        {"2025-03-01T14:30:15.250Z", "2025-03-01 14:30:15.25 +00:00:00"},
        {"2025-03-01t00:00:00.123456789z", "2025-03-01 0:00:00.123456789 +00:00:00"},
        {"2025-03-01T00:00:00.1234567891+05:30", "2025-03-01 0:00:00.123456789 +05:30:00"},
        {"2024-02-29T23:59:59-08:00", "2024-02-29 23:59:59.0 -08:00:00"},
        {"0999-12-31T10:00:00.000+00:00", "0999-12-31 10:00:00.0 +00:00:00"},
    };
    for (const auto& [input, text] : cases) {
        const auto parsed = DateTime::parse_rfc3339(input);
        ASSERT_TRUE(parsed) << input;
        EXPECT_EQ(display_text(*parsed), text) << input;
    }
}

// Calendar rules count as well as syntax: 29 February is refused for 2025, while the test above
// accepts it for 2024.
TEST(FeedTest, RefusesDatesThatAreNotRfc3339) {
    for (const char* input : {"", "2025-03-01", "2025-03-01T09:05:00", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
                              "2025-04-31T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T09:60:00Z",
                              "2025-03-01T09:05:00.Z", "2025-03-01T09:05:00+5:00", "2025-03-01T09:05:00+05:00x",
                              "2025-03-01T09:05:00ZZ", "2025-3-01T09:05:00Z", "+2025-03-01T09:05:00Z"})
        EXPECT_FALSE(DateTime::parse_rfc3339(input)) << input;
}

// Fixed here instead of taken from the build, so the expected results are the same on every
// platform.
constexpr char target[] = "linux-x86_64";

TEST(FeedTest, ReadsTheReleaseAndThePackageOfThisPlatform) {
    const auto feed = parse_feed(R"({"version": "0.4.0", "notes": "Fixes", "pub_date": "2025-03-01T09:05:00Z",
        "platforms": {"darwin-aarch64": {"url": "https://x/mac", "signature": "bWFj"},
                      "linux-x86_64": {"url": "https://x/linux", "signature": "c2lnbmF0dXJl"}}})",
                                 target);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->version, "0.4.0");
    EXPECT_EQ(feed->notes, "Fixes");
    ASSERT_TRUE(feed->pub_date);
    EXPECT_EQ(display_text(*feed->pub_date), "2025-03-01 9:05:00.0 +00:00:00");
    EXPECT_EQ(feed->url, "https://x/linux");
    // The signature is handed on decoded: the feed carries it as Base64, and the field holds the
    // resulting text.
    EXPECT_EQ(feed->signature, "signature");
    // A missing "files" list is no error and reads as an empty one.
    EXPECT_TRUE(feed->files.empty());
}

TEST(FeedTest, ReadsTheNamesThePackageHolds) {
    const auto feed = parse_feed(R"({"version": "0.4.0", "platforms": {"linux-x86_64": {"url": "https://x/linux",
        "signature": "c2lnbmF0dXJl", "files": ["bundled", "tidewharf-host", ".hidden", "名前"]}}})",
                                 target);
    ASSERT_TRUE(feed) << feed.error();
    // Order is kept, and names with a leading dot or non-ASCII letters are valid.
    EXPECT_EQ(feed->files, (std::vector<std::string>{"bundled", "tidewharf-host", ".hidden", "名前"}));
}

// A null "notes" counts as missing. The entry for "other" is a number, yet the feed is accepted,
// because only the requested platform's entry has to be an object.
TEST(FeedTest, NotesDateAndThisPlatformMayBeMissing) {
    const auto feed = parse_feed(R"({"version": "0.4.0", "notes": null, "platforms": {"other": 1}})", target);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_FALSE(feed->notes);
    EXPECT_FALSE(feed->pub_date);
    EXPECT_FALSE(feed->url);
    EXPECT_FALSE(feed->signature);
}

TEST(FeedTest, RefusesAnUnusableFeedSayingWhy) {
    // Inserts its argument as raw JSON, so a case can supply a value that is not a list: passing
    // "a" with its quotes gives "files": "a".
    const auto with_files = [](const std::string& files) {
        return R"({"version": "1.0.0", "platforms": {"linux-x86_64": )"
               R"({"url": "https://x", "signature": "c2ln", "files": )" +
               files + "}}}";
    };
    // Each message names the member at fault, so a changed wording must be changed here too. The
    // last case is balanced brackets, 130 deep; since "[]" gets the "not a JSON object" message
    // instead, it is the nesting depth that makes this one fail as a document.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the feed is not a JSON document"},
        {"{} {}", "the feed is not a JSON document"},
        {"[]", "the feed is not a JSON object"},
        {R"({"platforms": {}})", "the feed's \"version\" must be a string"},
        {R"({"version": 4, "platforms": {}})", "the feed's \"version\" must be a string"},
        {R"({"version": "1.0.0", "notes": 1, "platforms": {}})", "the feed's \"notes\" must be a string"},
        {R"({"version": "1.0.0", "pub_date": "yesterday", "platforms": {}})",
         "the feed's \"pub_date\" is not an RFC 3339 date-time: yesterday"},
        {R"({"version": "1.0.0"})", "the feed's \"platforms\" must be an object"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})",
         "the feed's platform \"linux-x86_64\" must be an object"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
         "the platform entry's \"url\" must be a string"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x"}}})",
         "the platform entry's \"signature\" must be a string"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x", "signature": "not base64!"}}})",
         "the platform entry's \"signature\" is not standard Base64"},
        {with_files(R"("a")"), "the platform entry's \"files\" must be a list of file names"},
        {with_files(R"([1])"), "the platform entry's \"files\" must be a list of file names"},
        {with_files(R"(["a/b"])"), "the platform entry's \"files\" must be a list of file names"},
        {with_files(R"([".."])"), "the platform entry's \"files\" must be a list of file names"},
        {with_files(R"([""])"), "the platform entry's \"files\" must be a list of file names"},
        {std::string(130, '[') + std::string(130, ']'), "the feed is not a JSON document"},
    };
    for (const auto& [text, error] : cases) {
        const auto feed = parse_feed(text, target);
        // Must stop the test here, since an accepted feed has no error for the next line to read.
        ASSERT_FALSE(feed) << text;
        EXPECT_EQ(feed.error(), error) << text;
    }
}

TEST(FeedTest, UpdateInfoHasItsFourKeysInOrderWithNullsForWhatIsAbsent) {
    Update full{"0.4.0", "0.3.0", DateTime::parse_rfc3339("2025-03-01T14:30:15.250Z"), "Notes", "https://x", "sig", {}};
    // Comparing the dumped text, not parsed values, is what checks the key order. The address and
    // signature set in the Update must not appear in it.
    EXPECT_EQ(to_json(update_info(full)).dump(),
              R"({"version":"0.4.0","current_version":"0.3.0","date":"2025-03-01 14:30:15.25 +00:00:00","body":"Notes"})");
    Update bare{"0.4.0", "0.3.0", std::nullopt, std::nullopt, "https://x", "sig", {}};
    // Absent values keep their keys and become null, so a reader finds the same four keys either
    // way.
    EXPECT_EQ(to_json(update_info(bare)).dump(),
              R"({"version":"0.4.0","current_version":"0.3.0","date":null,"body":null})");
}

}  // namespace
}  // namespace tw::updates
