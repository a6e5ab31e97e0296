/*
 * Converts the settings record to and from JSON, and to and from the text of its file. Saving goes
 * through `to_json` and `to_file_text`; loading runs `parse_file_text`, which checks the raw text
 * and its keys before `from_json` checks types and fills the fields. A problem ends the load with
 * an error, so a caller gets a complete record or none. A new setting needs an entry in
 * `known_keys`, `to_json` and `from_json` alike.
 */
#include "config/app_config.h"

#include <array>
#include <set>

namespace tw::config {
namespace {

// Consulted only for the duplicate check: a key missing here would still load, but giving it twice
// would pass unnoticed, with the last value winning.
constexpr std::array<std::string_view, 9> known_keys = {
    "remote_relay_url", "auto_start",  "auto_restart", "start_minimized",    "launch_at_startup",
    "setup_completed",  "bridge_path", "log_level",    "auto_check_updates",
};

bool is_known_key(std::string_view key) {
    for (auto known : known_keys)
        if (known == key) return true;
    return false;
}

Error wrong_type(std::string_view key, const Json& value, std::string_view expected) {
    return fail("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
                value.type_name());
}

}  // namespace

std::string default_log_level() { return "info"; }

Json to_json(const AppConfig& config) {
    Json out = Json::object();
    out["remote_relay_url"] = config.remote_relay_url;
    out["auto_start"] = config.auto_start;
    out["auto_restart"] = config.auto_restart;
    out["start_minimized"] = config.start_minimized;
    out["launch_at_startup"] = config.launch_at_startup;
    out["setup_completed"] = config.setup_completed;
    // An unset path is written as null rather than left out, and `from_json` reads null back as
    // unset.
    out["bridge_path"] = config.bridge_path ? Json(*config.bridge_path) : Json(nullptr);
    out["log_level"] = config.log_level;
    out["auto_check_updates"] = config.auto_check_updates;
    return out;
}

Result<AppConfig> from_json(const Json& value) {
    if (!value.is_object()) return fail(std::string("expected an object, found ") + value.type_name());
    AppConfig config;

    const auto read_string = [&](std::string_view key, std::string& field) -> Result<void> {
        const auto it = value.find(key);
        // An absent key leaves the field at its `AppConfig` default; null counts as present and of
        // the wrong type.
        if (it == value.end()) return {};
        if (!it->is_string()) return wrong_type(key, *it, "a string");
        field = it->get<std::string>();
        return {};
    };
    const auto read_bool = [&](std::string_view key, bool& field) -> Result<void> {
        const auto it = value.find(key);
        if (it == value.end()) return {};
        if (!it->is_boolean()) return wrong_type(key, *it, "a boolean");
        field = it->get<bool>();
        return {};
    };

    // The braced list calls all eight readers before the loop looks at a result, so with several
    // bad keys the error names the first in this order.
    for (auto result : {read_string("remote_relay_url", config.remote_relay_url),
                        read_bool("auto_start", config.auto_start), read_bool("auto_restart", config.auto_restart),
                        read_bool("start_minimized", config.start_minimized),
                        read_bool("launch_at_startup", config.launch_at_startup),
                        read_bool("setup_completed", config.setup_completed),
                        read_string("log_level", config.log_level),
                        read_bool("auto_check_updates", config.auto_check_updates)})
        TW_TRY(std::move(result));
    if (const auto it = value.find("bridge_path"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return wrong_type("bridge_path", *it, "a string or null");
        config.bridge_path = it->get<std::string>();
    }
    return config;
}

std::string to_file_text(const AppConfig& config) {
    // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the library's default handler
    // would throw instead.
    return to_json(config).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<AppConfig> parse_file_text(std::string_view text) {
    // The parser itself would skip this mark without complaint.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("the file starts with a byte-order mark");
    if (!within_nesting_limit(text)) return fail("the file is nested too deeply");

    std::set<std::string> seen;
    std::string duplicate;
    const Json::parser_callback_t watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is the outermost object, so `{"a":{"log_level":1},"log_level":"info"}` holds no
        // duplicate.
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (is_known_key(key) && !seen.insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    const Json value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail("the file is not one JSON value");
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return from_json(value);
}

}  // namespace tw::config
