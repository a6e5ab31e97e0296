#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/json.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// The manifest at the top of a packaged or refreshed component tree. The
// host only reads and copies it, never writes one.
inline constexpr const char* bundle_manifest_file = "tidewharf-bundle.json";

struct BundlePackageMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;

    bool operator==(const BundlePackageMetadata&) const = default;
};

struct BundleComponentManifest {
    std::optional<BundlePackageMetadata> package;
    // A fingerprint made at build time; compared, never interpreted.
    std::string hash;

    bool operator==(const BundleComponentManifest&) const = default;
};

struct BundleManifest {
    uint32_t schema_version = 0;
    // Free text, never interpreted nor compared by `manifests_match`.
    std::string generated_at;
    BundleComponentManifest relay;
    BundleComponentManifest bridge;

    // Every member equal, `generated_at` included.
    bool operator==(const BundleManifest&) const = default;
};

// The manifest in `text`, or nothing when the text is unusable: not exactly
// one JSON object (a byte-order mark counts as not JSON), nested too deeply,
// a required key missing, a key of the wrong type, or a known key given
// twice in the same record. Unknown keys are ignored.
std::optional<BundleManifest> parse_bundle_manifest(std::string_view text);

// `dir`'s manifest file; nothing when it cannot be read or is unusable.
std::optional<BundleManifest> read_bundle_manifest(const fs::path& dir);

// Whether two trees hold the same components: the schema, both hashes and
// both packages agree. A null package never matches a present one, even
// one whose name and version are both null.
bool manifests_match(const BundleManifest& a, const BundleManifest& b);

// The manifest as the page receives it: camelCase keys in file order,
// absent values as null.
Json to_json(const BundleManifest& manifest);

}  // namespace tw::runtime
