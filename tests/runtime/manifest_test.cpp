/*
 * Checks the bundle manifest from text to comparison and back to text. Parsing is strict about the
 * members it knows, with their types, presence and repetition, and lenient about unknown ones;
 * unusable text gives no manifest and no reason. Reading from a directory follows the same rule
 * for a file that is missing or cannot be read. Matching ignores when a manifest was generated but
 * tells a null package from an empty one, so writing has to keep that difference for a manifest to
 * read back equal.
 */
#include "runtime/manifest.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tw::runtime {
namespace {

using test::manifest_text;

// A usable manifest with `members` spliced into its top level, ahead of the
// required keys; `relay` and `bridge` are given whole.
std::string with_components(const std::string& relay, const std::string& bridge, const std::string& members = "") {
    // `members` has to end with a comma, as in "\"note\": 1, ", or be empty. Since it goes in
    // first, a required key given in it makes the regular one further on the repeat.
    return "{" + members + R"("schemaVersion": 1, "generatedAt": "g", "relay": )" + relay + R"(, "bridge": )" + bridge +
           "}";
}

// The required members with the first two given as raw JSON.
std::string with_top(const std::string& schema_version, const std::string& generated_at) {
    // Both values are pasted in unquoted, so a string needs its own quotes: R"("g")" is text,
    // while 5 or null tests a wrong type.
    return R"({"schemaVersion": )" + schema_version + R"(, "generatedAt": )" + generated_at +
           R"(, "relay": {"hash": "h"}, "bridge": {"hash": "h"}})";
}

// Gives depth opening brackets and then as many closing ones, so a depth of 2 is "[[]]". The
// manifest's own object adds one more level around it.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ReadCase {
    const char* name;
    std::string text;
    // Whether a manifest comes back at all; the values read are checked in KeepsEveryMember.
    bool usable;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ManifestReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ManifestReading, DecidesWhetherTheTextIsUsable) {
    const auto& c = GetParam();
    // The text is added to a failure because the row's name alone does not show what was parsed.
    EXPECT_EQ(parse_bundle_manifest(c.text).has_value(), c.usable) << c.text;
}

// The smallest component accepted: a hash and no package.
const std::string plain = R"({"hash": "h"})";

// A repeated key is refused only where it has a meaning: "hash" twice is fine at the top level or
// inside unknown data, but not in a component. The schema version has to be written as a plain
// whole number from 0 to 4294967295, so -0 and 1.0 fail although their values would fit. With the
// outer object, 127 arrays make 128 levels and pass, and 128 arrays make 129 and fail. The
// truncated row stops right after the comma that follows generatedAt, with the object still open.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestReading,
    ::testing::Values(
        ReadCase{"full", manifest_text(), true},
        ReadCase{"components without package", with_components(plain, plain), true},
        ReadCase{"surrounding whitespace", " \r\n\t" + manifest_text() + "\n\n ", true},
        ReadCase{"package null", with_components(R"({"package": null, "hash": "h"})", plain), true},
        ReadCase{"package empty", with_components(R"({"package": {}, "hash": "h"})", plain), true},
        ReadCase{"name and version null",
                 with_components(R"({"package": {"name": null, "version": null}, "hash": "h"})", plain), true},
        ReadCase{"empty strings",
                 R"({"schemaVersion": 0, "generatedAt": "", "relay": {"hash": ""}, "bridge": {"hash": ""}})", true},
        ReadCase{"largest schema", with_top("4294967295", R"("g")"), true},
        ReadCase{"unknown keys at every level",
                 with_components(R"({"files": 3, "package": {"license": "MIT", "name": "n"}, "hash": "h"})", plain,
                                 R"("builder": {"host": "ci"}, )"),
                 true},
        ReadCase{"unknown key twice", with_components(plain, plain, R"("note": 1, "note": 2, )"), true},
        ReadCase{"component key twice at the top, where it is unknown",
                 with_components(plain, plain, R"("hash": 1, "hash": 2, )"), true},
        ReadCase{"known names repeated inside an unknown object",
                 with_components(plain, plain, R"("old": {"relay": 1, "relay": 2, "hash": 3, "hash": 4}, )"), true},
        ReadCase{"known names repeated inside an array",
                 with_components(R"({"hash": "h", "extra": [{"hash": 1, "hash": 2}]})", plain), true},
        ReadCase{"deepest nesting allowed", with_components(plain, plain, R"("deep": )" + nested_arrays(127) + ", "),
                 true},

        ReadCase{"nesting too deep", with_components(plain, plain, R"("deep": )" + nested_arrays(128) + ", "), false},
        ReadCase{"missing schemaVersion", R"({"generatedAt": "g", "relay": {"hash": "h"}, "bridge": {"hash": "h"}})",
                 false},
        ReadCase{"missing generatedAt", R"({"schemaVersion": 1, "relay": {"hash": "h"}, "bridge": {"hash": "h"}})",
                 false},
        ReadCase{"missing relay", R"({"schemaVersion": 1, "generatedAt": "g", "bridge": {"hash": "h"}})", false},
        ReadCase{"missing bridge", R"({"schemaVersion": 1, "generatedAt": "g", "relay": {"hash": "h"}})", false},
        ReadCase{"missing relay hash", with_components(R"({"package": null})", plain), false},
        ReadCase{"missing bridge hash", with_components(plain, "{}"), false},
        ReadCase{"schemaVersion -1", with_top("-1", R"("g")"), false},
        ReadCase{"schemaVersion -0", with_top("-0", R"("g")"), false},
        ReadCase{"schemaVersion 1.5", with_top("1.5", R"("g")"), false},
        ReadCase{"schemaVersion 1.0", with_top("1.0", R"("g")"), false},
        ReadCase{"schemaVersion 2^32", with_top("4294967296", R"("g")"), false},
        ReadCase{"schemaVersion as text", with_top(R"("1")", R"("g")"), false},
        ReadCase{"schemaVersion null", with_top("null", R"("g")"), false},
        ReadCase{"generatedAt number", with_top("1", "5"), false},
        ReadCase{"generatedAt null", with_top("1", "null"), false},
        ReadCase{"relay null", with_components("null", plain), false},
        ReadCase{"bridge an array", with_components(plain, R"([{"hash": "h"}])"), false},
        ReadCase{"hash null", with_components(R"({"hash": null})", plain), false},
        ReadCase{"hash number", with_components(plain, R"({"hash": 7})"), false},
        ReadCase{"package a string", with_components(R"({"package": "relay", "hash": "h"})", plain), false},
        ReadCase{"package an array", with_components(plain, R"({"package": [], "hash": "h"})"), false},
        ReadCase{"name a number", with_components(R"({"package": {"name": 1}, "hash": "h"})", plain), false},
        ReadCase{"version a boolean", with_components(plain, R"({"package": {"version": true}, "hash": "h"})"), false},
        ReadCase{"schemaVersion twice", with_components(plain, plain, R"("schemaVersion": 1, )"), false},
        ReadCase{"relay twice", with_components(plain, plain, R"("relay": {"hash": "h"}, )"), false},
        ReadCase{"hash twice", with_components(R"({"hash": "h", "hash": "h"})", plain), false},
        ReadCase{"package twice", with_components(plain, R"({"package": null, "package": null, "hash": "h"})"), false},
        ReadCase{"name twice", with_components(R"({"package": {"name": "a", "name": "b"}, "hash": "h"})", plain),
                 false},
        ReadCase{"version twice",
                 with_components(plain, R"({"package": {"version": "1", "version": "1"}, "hash": "h"})"), false},
        ReadCase{"empty text", "", false}, ReadCase{"not json", "schemaVersion=1", false},
        ReadCase{"two values", manifest_text() + " {}", false},
        ReadCase{"trailing text", manifest_text() + " x", false},
        ReadCase{"byte-order mark", "\xEF\xBB\xBF" + manifest_text(), false},
        ReadCase{"comment", "// manifest\n" + manifest_text(), false},
        ReadCase{"trailing comma", with_components(plain, R"({"hash": "h",})"), false},
        ReadCase{"top level array", "[" + manifest_text() + "]", false},
        ReadCase{"top level string", "\"manifest\"", false},
        ReadCase{"invalid utf-8 in a string", with_components("{\"hash\": \"\xFF\"}", plain), false},
        ReadCase{"truncated", manifest_text().substr(0, 60), false}));

// The relay has a package whose version is null and the bridge has no package key, so both ways of
// lacking a value are read in one text.
TEST(ManifestReading, KeepsEveryMember) {
    const auto manifest = parse_bundle_manifest(
        R"({"schemaVersion": 3, "generatedAt": "2025-06-01T10:00:00Z",
            "relay": {"package": {"name": "tidewharf-relay", "version": null}, "hash": "sha256-中继"},
            "bridge": {"hash": "sha256-b"}})");
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->schema_version, 3u);
    EXPECT_EQ(manifest->generated_at, "2025-06-01T10:00:00Z");
    // A null version leaves only that member empty; the package around it is still present and
    // keeps its name.
    EXPECT_EQ(manifest->relay.package, (BundlePackageMetadata{"tidewharf-relay", std::nullopt}));
    EXPECT_EQ(manifest->relay.hash, "sha256-中继");
    // A package key that is left out reads as no package, just as an explicit null does.
    EXPECT_EQ(manifest->bridge.package, std::nullopt);
    EXPECT_EQ(manifest->bridge.hash, "sha256-b");
}

TEST(ManifestReading, ReadsTheFileInTheDirectory) {
    test::TempDir dir;
    EXPECT_EQ(read_bundle_manifest(dir.path()), std::nullopt);  // no file

    test::write_text(dir / "tidewharf-bundle.json", manifest_text("r", "b"));
    // Short hashes unlike the defaults show that the values come from this file.
    const auto manifest = read_bundle_manifest(dir.path());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->relay.hash, "r");
    EXPECT_EQ(manifest->bridge.hash, "b");

    // Broken text gives the same empty result as no file, so a caller cannot tell the two apart.
    test::write_text(dir / "tidewharf-bundle.json", "{");
    EXPECT_EQ(read_bundle_manifest(dir.path()), std::nullopt);

    // The file has to be removed first, as a folder cannot be created under a name that a file
    // holds.
    fs::remove(dir / "tidewharf-bundle.json");
    fs::create_directory(dir / "tidewharf-bundle.json");
    // Something exists under the right name but cannot be read as a file; this too has to end in
    // an empty result and not in an exception.
    EXPECT_EQ(read_bundle_manifest(dir.path()), std::nullopt);
}

// Holds the same values as manifest_text with its defaults. Every call builds a new object, so a
// test can change its copy without touching another's.
BundleManifest sample() {
    BundleManifest m;
    m.schema_version = 1;
    m.generated_at = "2025-06-01T10:00:00Z";
    m.relay = {BundlePackageMetadata{"tidewharf-relay", "0.3.0"}, "relay-1"};
    m.bridge = {BundlePackageMetadata{"tidewharf-bridge", "0.3.0"}, "bridge-1"};
    return m;
}

struct MatchCase {
    const char* name;
    // Alters one member of a fresh sample in place; the identical row leaves it alone.
    void (*change)(BundleManifest&);
    bool match;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class ManifestMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ManifestMatch, ComparesSchemaHashesAndPackages) {
    const auto& c = GetParam();
    BundleManifest changed = sample();
    c.change(changed);
    EXPECT_EQ(manifests_match(sample(), changed), c.match);
    // Checked in both directions, so that the result cannot depend on which manifest is the
    // packaged one.
    EXPECT_EQ(manifests_match(changed, sample()), c.match);
}

// Of the changes listed, only generatedAt may differ without breaking the match. Hashes are
// compared exactly, so "Bridge-1" is not "bridge-1", and a name that is null differs from one that
// is an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestMatch,
    ::testing::Values(
        MatchCase{"identical", [](BundleManifest&) {}, true},
        MatchCase{"generatedAt differs", [](BundleManifest& m) { m.generated_at = "yesterday"; }, true},
        MatchCase{"schemaVersion differs", [](BundleManifest& m) { m.schema_version = 2; }, false},
        MatchCase{"relay hash differs", [](BundleManifest& m) { m.relay.hash = "relay-2"; }, false},
        MatchCase{"bridge hash differs", [](BundleManifest& m) { m.bridge.hash = "bridge-2"; }, false},
        MatchCase{"hash differs only in case", [](BundleManifest& m) { m.bridge.hash = "Bridge-1"; }, false},
        MatchCase{"relay package null", [](BundleManifest& m) { m.relay.package.reset(); }, false},
        MatchCase{"bridge version differs", [](BundleManifest& m) { m.bridge.package->version = "0.3.1"; }, false},
        MatchCase{"relay name null", [](BundleManifest& m) { m.relay.package->name.reset(); }, false},
        MatchCase{"relay name empty", [](BundleManifest& m) { m.relay.package->name = ""; }, false}));

// No package and a package with neither name nor version hold equally little, yet they count as
// different. The last check shows that two null packages do match, so null is not treated as
// unequal to everything.
TEST(ManifestMatch, NullPackageDiffersFromAnEmptyOne) {
    BundleManifest null_package = sample();
    null_package.relay.package.reset();
    BundleManifest empty_package = sample();
    empty_package.relay.package = BundlePackageMetadata{};
    EXPECT_FALSE(manifests_match(null_package, empty_package));

    BundleManifest both_null = sample();
    both_null.relay.package.reset();
    EXPECT_TRUE(manifests_match(null_package, both_null));
}

TEST(ManifestJson, WritesCamelCaseKeysInOrderWithNulls) {
    BundleManifest m = sample();
    // A package with one member missing and a component with no package at all show null being
    // written at both levels, where the key is kept and not dropped.
    m.relay.package = BundlePackageMetadata{std::nullopt, "1.0"};
    m.bridge.package.reset();
    // The text is compared whole, so key order and the absence of spaces are fixed as well.
    EXPECT_EQ(to_json_text(to_json(m)), R"({"schemaVersion":1,"generatedAt":"2025-06-01T10:00:00Z",)"
                                        R"("relay":{"package":{"name":null,"version":"1.0"},"hash":"relay-1"},)"
                                        R"("bridge":{"package":null,"hash":"bridge-1"}})");
}

// Uses the values most easily lost on the way: the largest schema version, 4294967295, and an
// empty package. The latter has to be written as an object with a null name and version, since a
// plain null would read back as no package.
TEST(ManifestJson, ReadsBackWhatItWrites) {
    BundleManifest m = sample();
    m.schema_version = 4294967295u;
    m.bridge.package = BundlePackageMetadata{};
    const auto back = parse_bundle_manifest(to_json_text(to_json(m)));
    ASSERT_TRUE(back.has_value());
    // Compares with the type's own equality and not with manifests_match, which would let a
    // changed generatedAt pass.
    EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace tw::runtime
