/*
 * Turns a manifest's JSON text into a typed record, and back into JSON for the page. Parsing is
 * strict and all or nothing: a missing required field, a wrong type or a known key given twice
 * yields no manifest. The duplicate check has to run inside the parser's callback, while the field
 * readers work afterwards on the finished value. Unknown keys are ignored throughout.
 */
#include "runtime/manifest.h"

#include <array>
#include <limits>
#include <set>
#include <vector>

#include "os/files.h"

namespace tw::runtime {
namespace {

// The manifest's own records; objects anywhere else (under unknown keys, in
// arrays) are not the host's and may repeat keys freely.
enum class Record { manifest, component, package, foreign };

bool is_known_key(Record record, std::string_view key) {
    static constexpr std::array<std::string_view, 4> manifest_keys = {"schemaVersion", "generatedAt", "relay",
                                                                      "bridge"};
    static constexpr std::array<std::string_view, 2> component_keys = {"package", "hash"};
    static constexpr std::array<std::string_view, 2> package_keys = {"name", "version"};
    // Generic because the key arrays differ in size, and so in type.
    const auto in = [key](const auto& keys) {
        for (auto known : keys)
            if (known == key) return true;
        return false;
    };
    switch (record) {
    case Record::manifest: return in(manifest_keys);
    case Record::component: return in(component_keys);
    case Record::package: return in(package_keys);
    case Record::foreign: return false;
    }
    return false;
}

// Follows the parser through the document to catch a known key given twice:
// the parsed value keeps only the last one, so afterwards it is too late.
class DuplicateKeyWatch {
public:
    // Keeps a stack with one entry for each container still open, so its top is the one that the
    // current key belongs to. Start and end events must stay paired, or keys would be charged to
    // the wrong object.
    void on_event(Json::parse_event_t event, const Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
        // The record is worked out before the push, while the top of the stack is still the
        // parent.
        case Event::object_start: m_open.push_back({record_of_next_object(), {}, {}}); break;
        case Event::array_start: m_open.push_back({Record::foreign, {}, {}}); break;
        case Event::object_end:
        case Event::array_end: m_open.pop_back(); break;
        case Event::key: {
            Container& object = m_open.back();
            // Kept for unknown keys too: the next object's record depends on the key it stands
            // under, and a stale "relay" here would make a foreign object pass for a component.
            object.last_key = parsed.get<std::string>();
            if (is_known_key(object.record, object.last_key) && !object.seen.insert(object.last_key).second)
                m_found = true;
            break;
        }
        case Event::value: break;
        }
    }

    bool found() const { return m_found; }

private:
    // `seen` belongs to one object, so "hash" in both relay and bridge is no duplicate. It gathers
    // known keys only.
    struct Container {
        Record record;
        std::string last_key;
        std::set<std::string> seen;
    };

    Record record_of_next_object() const {
        if (m_open.empty()) return Record::manifest;
        const Container& parent = m_open.back();
        // The path decides, not the key alone: a "relay" inside an unknown object is foreign, and
        // so is everything below it. An array is foreign as well, which makes the objects in it
        // foreign.
        if (parent.record == Record::manifest && (parent.last_key == "relay" || parent.last_key == "bridge"))
            return Record::component;
        if (parent.record == Record::component && parent.last_key == "package") return Record::package;
        return Record::foreign;
    }

    std::vector<Container> m_open;
    bool m_found = false;
};

// Absent and null both leave `field` empty; any other non-string is wrong.
bool read_nullable_string(const Json& object, const char* key, std::optional<std::string>& field) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
}

bool read_package(const Json& component, std::optional<BundlePackageMetadata>& field) {
    const auto it = component.find("package");
    if (it == component.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    BundlePackageMetadata package;
    // An empty object is accepted and leaves both fields empty. The package is then present
    // without a name or version, which differs from a null package when manifests are compared.
    if (!read_nullable_string(*it, "name", package.name) || !read_nullable_string(*it, "version", package.version))
        return false;
    field = std::move(package);
    return true;
}

std::optional<BundleComponentManifest> read_component(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    // Unlike the package inside it, a component may not be absent or null.
    if (it == manifest.end() || !it->is_object()) return std::nullopt;
    BundleComponentManifest component;
    if (!read_package(*it, component.package)) return std::nullopt;
    const auto hash = it->find("hash");
    if (hash == it->end() || !hash->is_string()) return std::nullopt;
    component.hash = hash->get<std::string>();
    return component;
}

std::optional<BundleManifest> from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    BundleManifest manifest;

    // A negative, fractional or too large number is not a schema number.
    const auto version = value.find("schemaVersion");
    // The parser stores -1 as signed and 1.0 as floating point, so both fail the type test.
    // 4294967296 passes that and fails the range test, where the cast below would have wrapped it
    // to 0.
    if (version == value.end() || !version->is_number_unsigned() ||
        version->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    manifest.schema_version = static_cast<uint32_t>(version->get<uint64_t>());

    const auto generated_at = value.find("generatedAt");
    if (generated_at == value.end() || !generated_at->is_string()) return std::nullopt;
    manifest.generated_at = generated_at->get<std::string>();

    auto relay = read_component(value, "relay");
    auto bridge = read_component(value, "bridge");
    if (!relay || !bridge) return std::nullopt;
    manifest.relay = std::move(*relay);
    manifest.bridge = std::move(*bridge);
    return manifest;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json to_json(const BundleComponentManifest& component) {
    Json out = Json::object();
    if (component.package) {
        Json package = Json::object();
        package["name"] = nullable(component.package->name);
        package["version"] = nullable(component.package->version);
        out["package"] = std::move(package);
    } else {
        out["package"] = nullptr;
    }
    out["hash"] = component.hash;
    return out;
}

}  // namespace

std::optional<BundleManifest> parse_bundle_manifest(std::string_view text) {
    // The parser would skip a byte-order mark; the file's format has none.
    if (text.starts_with("\xEF\xBB\xBF") || !within_nesting_limit(text)) return std::nullopt;

    // Captured by reference, so it has to outlive the parse; its verdict is read once the parse is
    // over.
    DuplicateKeyWatch duplicates;
    const Json::parser_callback_t watch = [&duplicates](int, Json::parse_event_t event, Json& parsed) {
        duplicates.on_event(event, parsed);
        // True keeps the value; false would drop it from the result. The watch only observes.
        return true;
    };
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // tests before any field is read.
    const Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicates.found()) return std::nullopt;
    return from_json(value);
}

// A file that cannot be read and one that does not parse look the same to the caller.
std::optional<BundleManifest> read_bundle_manifest(const fs::path& dir) {
    const auto text = os::read_file(dir / bundle_manifest_file);
    if (!text) return std::nullopt;
    return parse_bundle_manifest(*text);
}

// `generated_at` is left out, so a repackaging with the same contents still matches. Packages are
// compared as optionals: two absent ones are equal, an absent and a present one are not.
bool manifests_match(const BundleManifest& a, const BundleManifest& b) {
    return a.schema_version == b.schema_version && a.relay.hash == b.relay.hash && a.bridge.hash == b.bridge.hash &&
           a.relay.package == b.relay.package && a.bridge.package == b.bridge.package;
}

// Writes the same keys that the parser reads, with null for an absent package, name or version,
// which the parser accepts as absent.
Json to_json(const BundleManifest& manifest) {
    Json out = Json::object();
    out["schemaVersion"] = manifest.schema_version;
    out["generatedAt"] = manifest.generated_at;
    out["relay"] = to_json(manifest.relay);
    out["bridge"] = to_json(manifest.bridge);
    return out;
}

}  // namespace tw::runtime
