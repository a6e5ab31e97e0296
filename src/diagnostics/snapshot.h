#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_status.h"
#include "diagnostics/debug_paths.h"
#include "os/json.h"
#include "runtime/bundle_status.h"

// The diagnostics view's one answer: whether this Mac is ready to connect a
// phone through a remote relay. Built fresh from what the caller gathered;
// nothing here touches shared state, files or processes.
namespace tw::diagnostics {

// Status words of checks and presets: "pass", "warn", "fail".
inline constexpr const char* status_pass = "pass";
inline constexpr const char* status_warn = "warn";
inline constexpr const char* status_fail = "fail";

// Action kinds the page knows.
inline constexpr const char* action_refresh_runtime = "refreshRuntime";
inline constexpr const char* action_check_update = "checkUpdate";
inline constexpr const char* action_open_settings = "openSettings";

struct DiagnosticAction {
    std::string kind;
    std::string label;
    std::optional<std::string> value;  // null in every action built here

    bool operator==(const DiagnosticAction&) const = default;
};

struct DiagnosticCheck {
    std::string id;
    std::string title;
    std::string status;
    std::string detail;
    std::optional<DiagnosticAction> action;

    bool operator==(const DiagnosticCheck&) const = default;
};

// NOTE: a preset writes `detail` before `status`, unlike a check.
struct SetupPreset {
    std::string id;
    std::string title;
    std::string detail;
    std::string status;
    std::optional<DiagnosticAction> action;

    bool operator==(const SetupPreset&) const = default;
};

struct DiagnosticsSnapshot {
    std::string generated_at;
    std::string summary;
    std::vector<DiagnosticCheck> checks;
    std::vector<SetupPreset> presets;
    std::vector<DiagnosticAction> recommended_actions;
    runtime::RuntimeBundleStatus runtime;
    DebugInfo debug;
};

DiagnosticAction diagnostic_action(std::string kind, std::string label, std::optional<std::string> value = {});
DiagnosticCheck diagnostic_check(std::string id, std::string title, std::string status, std::string detail,
                                 std::optional<DiagnosticAction> action = {});

// What asking the updater found.
struct UpdateProbe {
    enum class Outcome {
        unavailable,    // no updater could be obtained; `text` says why
        up_to_date,     // the feed offers nothing newer
        offered,        // `text` is the offered version
        check_failed,   // `text` is the check's error
    };
    Outcome outcome = Outcome::unavailable;
    std::string text;
};

// Everything the snapshot is built from, gathered by the caller.
struct SnapshotInputs {
    std::string configured_relay_url;  // from the configuration
    std::string current_relay_url;     // what the last start_all handed the bridge
    // "[source] message" of the newest log line whose level is exactly
    // "error"; see `newest_error`.
    std::optional<std::string> newest_error;
    runtime::RuntimeBundleStatus runtime;  // asked with whether the bridge runs now
    DebugInfo debug;
    bridge::AppStatus bridge_status;  // the status the page's dashboard shows
    UpdateProbe update;
    int64_t generated_at_utc_ms = 0;
};

DiagnosticsSnapshot build_snapshot(SnapshotInputs inputs);

// The newest line of `entries` (oldest first) with level exactly "error",
// written "[source] message". Any record with `source`, `level` and
// `message` will do.
template <class Entries>
std::optional<std::string> newest_error(const Entries& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->level == "error") return "[" + it->source + "] " + it->message;
    return std::nullopt;
}

// A UTC instant in RFC 3339 form with the offset written "+00:00", to the
// millisecond: "2026-12-15T04:05:06.789+00:00".
std::string rfc3339_utc_with_offset(int64_t utc_ms);

Json to_json(const DiagnosticAction& action);
Json to_json(const DiagnosticCheck& check);
Json to_json(const SetupPreset& preset);
Json to_json(const DiagnosticsSnapshot& snapshot);

}  // namespace tw::diagnostics
