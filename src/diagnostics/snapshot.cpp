/*
 * Turns facts gathered by the caller into the report of the diagnostics page. Small functions each
 * judge one topic and return a check with a status, a text and perhaps an action. build_snapshot
 * runs them in a fixed order, then derives the recommended actions and the summary from their
 * results, and the to_json functions write the whole out for the page.
 */
#include "diagnostics/snapshot.h"

#include <algorithm>
#include <utility>

#include "config/relay_url_policy.h"
#include "os/clock.h"

namespace tw::diagnostics {
namespace {

const char* found(bool exists) { return exists ? "found" : "missing"; }

// The runtime copy against the packaged one. The status was asked with the
// live answer of whether the bridge runs, so a refresh that would only be
// deferred is a warning and offers no button that cannot work.
DiagnosticCheck runtime_check(const runtime::RuntimeBundleStatus& runtime) {
    // Starts from a failure that the two tests below can soften. The first takes precedence: a
    // current runtime passes even while a refresh is deferred, and so does one without a packaged
    // manifest, as there is nothing to compare it with.
    const char* status = status_fail;
    if (runtime.runtime_current || !runtime.bundled_manifest)
        status = status_pass;
    else if (runtime.refresh_deferred)
        status = status_warn;
    std::optional<DiagnosticAction> action;
    // The button follows the refresh flags and not the status, so even a passing check may carry
    // one.
    if (runtime.refresh_available && !runtime.refresh_deferred)
        action = diagnostic_action(action_refresh_runtime, "Refresh runtime");
    return diagnostic_check("runtime-current", "打包的 Bridge 和 Relay", status, runtime.message, std::move(action));
}

DiagnosticCheck node_check(const DebugInfo& debug) {
    // Node.js prints its version with a leading "v", so the first letter tells an answer from
    // "unknown", from empty output and from other text.
    if (debug.node_version.starts_with('v'))
        return diagnostic_check("node", "Node.js", status_pass, "已检测到 " + debug.node_version);
    return diagnostic_check("node", "Node.js", status_fail, "未在 PATH 中检测到 Node.js。");
}

DiagnosticCheck runtime_paths_check(const DebugInfo& debug) {
    // One missing file is enough to fail the check; the text gives the state of both, so the user
    // sees which one it is.
    const bool both = debug.relay_server_exists && debug.bridge_bin_exists;
    // A custom bridge folder is named, so that the user sees which bridge runs.
    const std::string bridge =
        debug.bridge_dir_custom ? "Bridge 程序（自定义文件夹 " + debug.bridge_dir + "）：" : "Bridge 程序：";
    return diagnostic_check("runtime-paths", "运行时文件", both ? status_pass : status_fail,
                            std::string("Relay 服务：") + found(debug.relay_server_exists) + "。" + bridge +
                                found(debug.bridge_bin_exists) + "。");
}

DiagnosticCheck relay_url_check(const std::string& url) {
    // The status is moved out of the verdict while the message is copied. They are separate
    // members, so the order in which the arguments are evaluated does not matter.
    auto verdict = config::relay_url_policy(url);
    return diagnostic_check("relay-url", "Relay 地址", std::move(verdict.status), url + " - " + verdict.message);
}

// Pairing data lives in the bridge's files, which the dashboard's status
// reads; the check reads the same status.
DiagnosticCheck pairing_check(const bridge::AppStatus& status) {
    const char* id = "pairing";
    const char* title = "手机连接二维码";
    // A payload or a connected phone is enough to pass, and the payload is tested first. With
    // neither, the check warns, so missing pairing data alone does not count as a failure in the
    // summary.
    if (status.pairing_payload) return diagnostic_check(id, title, status_pass, "二维码数据已就绪。");
    if (status.phone_connected) return diagnostic_check(id, title, status_pass, "手机已连接。");
    return diagnostic_check(id, title, status_warn, "尚未获取二维码数据，请启动 Relay 和 Bridge 生成连接信息。");
}

DiagnosticCheck processes_check(const bridge::AppStatus& status) {
    // The bridge alone decides the status, and any word but "running" gives a warning. The relay,
    // the code and the phone appear in the text without a say in the result.
    const bool running = status.bridge == "running";
    return diagnostic_check("processes", "进程", running ? status_pass : status_warn,
                            "Remote Relay: " + status.relay + ". Bridge: " + status.bridge +
                                ". Connection code: " + (status.pairing_code ? "ready" : "not ready") +
                                ". Phone: " + (status.phone_connected ? "已连接" : "未连接") + ".");
}

DiagnosticCheck last_error_check(const std::optional<std::string>& newest_error) {
    // A recorded error tells of the past and not of the present state, so it warns and does not
    // fail the check.
    if (newest_error) return diagnostic_check("last-error", "最近错误", status_warn, *newest_error);
    return diagnostic_check("last-error", "最近错误", status_pass, "本次 Host 会话没有记录错误。");
}

// The meaning of probe.text depends on the outcome: the reason when the updater is unavailable,
// the version when one is offered, the error after a failed check. When the host is up to date it
// is not used.
DiagnosticCheck updater_check(const UpdateProbe& probe) {
    const char* id = "updater";
    const char* title = "Host 更新";
    // There is no default label, so a compiler can warn about an outcome added without a case. A
    // failed check leaves the switch for the return at the end, which also gives the function a
    // result on every path.
    switch (probe.outcome) {
        case UpdateProbe::Outcome::unavailable:
            return diagnostic_check(id, title, status_warn, "更新器不可用：" + probe.text);
        case UpdateProbe::Outcome::up_to_date:
            return diagnostic_check(id, title, status_pass, "当前没有可用的 Host 更新。");
        case UpdateProbe::Outcome::offered:
            return diagnostic_check(id, title, status_warn, "有可用版本：" + probe.text + "。",
                                    diagnostic_action(action_check_update, "Review update"));
        case UpdateProbe::Outcome::check_failed:
            break;
    }
    // The action kind is the same as for an offered update; the label alone tells a retry from a
    // review.
    return diagnostic_check(id, "Host updates", status_warn, "Update check failed: " + probe.text,
                            diagnostic_action(action_check_update, "Retry update check"));
}

// Judged on the configured URL alone, never the fallback: the user edits
// this one in Settings.
SetupPreset custom_relay_preset(const std::string& configured_relay_url) {
    return SetupPreset{
        "custom-relay",
        "自定义 Relay",
        "请使用你管理的 Relay 地址，公网连接建议使用 wss://。",
        configured_relay_url.starts_with("wss://") ? status_pass : status_warn,
        diagnostic_action(action_open_settings, "Edit custom relay"),
    };
}

std::string summary_of(const std::vector<DiagnosticCheck>& checks) {
    // Counts the checks whose status equals the word exactly; passing checks enter neither count.
    const auto count = [&](std::string_view word) {
        return std::count_if(checks.begin(), checks.end(), [&](const auto& c) { return c.status == word; });
    };
    const auto fails = count(status_fail);
    const auto warns = count(status_warn);
    // Failures hide warnings: with 1 failure and 2 warnings the text speaks of 1 item, and the
    // warnings are mentioned once no failure is left.
    if (fails > 0) return "连接前还有 " + std::to_string(fails) + " 项问题需要处理。";
    if (warns > 0)
        return std::to_string(warns) + " warning" + (warns == 1 ? "" : "s") + " found. Connection may still work.";
    return "Remote Relay setup looks ready.";
}

// A missing action is written as null rather than left out, so the page finds the key in each
// check and preset.
Json optional_action(const std::optional<DiagnosticAction>& action) {
    return action ? to_json(*action) : Json(nullptr);
}

}  // namespace

DiagnosticAction diagnostic_action(std::string kind, std::string label, std::optional<std::string> value) {
    return DiagnosticAction{std::move(kind), std::move(label), std::move(value)};
}

DiagnosticCheck diagnostic_check(std::string id, std::string title, std::string status, std::string detail,
                                 std::optional<DiagnosticAction> action) {
    return DiagnosticCheck{std::move(id), std::move(title), std::move(status), std::move(detail), std::move(action)};
}

// Takes the inputs by value because their runtime and debug parts are moved into the result at the
// end.
DiagnosticsSnapshot build_snapshot(SnapshotInputs inputs) {
    // The configured address wins, and the current one stands in when none is configured. This is
    // a reference into the inputs, so neither string may be moved away before the checks have read
    // it.
    const std::string& url =
        inputs.configured_relay_url.empty() ? inputs.current_relay_url : inputs.configured_relay_url;

    DiagnosticsSnapshot snapshot;
    // The order here is the order of the checks in the JSON and, through the loop below, that of
    // the recommended actions.
    snapshot.checks = {
        runtime_check(inputs.runtime),
        node_check(inputs.debug),
        runtime_paths_check(inputs.debug),
        relay_url_check(url),
        pairing_check(inputs.bridge_status),
        processes_check(inputs.bridge_status),
        last_error_check(inputs.newest_error),
        updater_check(inputs.update),
    };
    // The actions are copied, so each check keeps its own button. The loop reads the checks alone,
    // so the preset's action is not among the recommended ones.
    for (const auto& check : snapshot.checks)
        if (check.action) snapshot.recommended_actions.push_back(*check.action);
    snapshot.presets = {custom_relay_preset(inputs.configured_relay_url)};
    // Needs the finished list of checks. The preset's status is not counted, so a preset that
    // warns does not change the summary by itself.
    snapshot.summary = summary_of(snapshot.checks);
    // Moved only after the checks above have read them; from here on the inputs' runtime and debug
    // must not be used.
    snapshot.runtime = std::move(inputs.runtime);
    snapshot.debug = std::move(inputs.debug);
    snapshot.generated_at = rfc3339_utc_with_offset(inputs.generated_at_utc_ms);
    return snapshot;
}

std::string rfc3339_utc_with_offset(int64_t utc_ms) {
    std::string text = os::format_rfc3339_utc(utc_ms);
    // Both endings mean UTC: a text ending in 12:30:00Z then ends in 12:30:00+00:00. A text
    // without the Z is returned unchanged.
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

Json to_json(const DiagnosticAction& action) {
    Json out = Json::object();
    out["kind"] = action.kind;
    out["label"] = action.label;
    // Both branches are wrapped in Json because the conditional operator needs one common type for
    // the string and the null.
    out["value"] = action.value ? Json(*action.value) : Json(nullptr);
    return out;
}

Json to_json(const DiagnosticCheck& check) {
    Json out = Json::object();
    out["id"] = check.id;
    out["title"] = check.title;
    out["status"] = check.status;
    out["detail"] = check.detail;
    out["action"] = optional_action(check.action);
    return out;
}

Json to_json(const SetupPreset& preset) {
    Json out = Json::object();
    out["id"] = preset.id;
    out["title"] = preset.title;
    out["detail"] = preset.detail;
    out["status"] = preset.status;
    out["action"] = optional_action(preset.action);
    return out;
}

Json to_json(const DiagnosticsSnapshot& snapshot) {
    // Overloading picks the to_json for the element type, so one lambda serves checks, presets and
    // actions. It starts from an array, so an empty list is written as an empty array and not as
    // null.
    const auto list = [](const auto& items) {
        Json out = Json::array();
        for (const auto& item : items) out.push_back(to_json(item));
        return out;
    };
    Json out = Json::object();
    out["generated_at"] = snapshot.generated_at;
    out["summary"] = snapshot.summary;
    out["checks"] = list(snapshot.checks);
    out["presets"] = list(snapshot.presets);
    out["recommended_actions"] = list(snapshot.recommended_actions);
    out["runtime"] = runtime::to_json(snapshot.runtime);
    out["debug"] = to_json(snapshot.debug);
    return out;
}

}  // namespace tw::diagnostics
