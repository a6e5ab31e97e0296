/*
 * Finds out whether the bridge service runs by running `launchctl list` and searching its output
 * for the service label. The program is located first, then run with a time limit, and its text is
 * split into lines and fields until one line yields a process id. A failure at any of these stages
 * gives an empty result, so callers cannot tell "not running" from "could not ask".
 */
#include "bridge/service_check.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "bridge/contract.h"
#include "os/process.h"
#include "os/utf8.h"
#include "runtime/locations.h"

namespace tw::bridge {
namespace {

// launchctl answers at once; one that does not is not worth the wait of a
// status poll.
constexpr std::chrono::seconds launchctl_time_limit{10};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Runs of whitespace count as one separator, so no field is empty. The views point into `line` and
// are valid only as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t begin = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > begin) fields.push_back(line.substr(begin, i - begin));
    }
    return fields;
}

std::optional<uint32_t> process_id_of(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    // Catches an empty field as well as a lone "+".
    if (field.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the value below 2^32 before the next multiplication, so
        // the 64-bit sum cannot overflow. 4294967295 passes, 4294967296 does not.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<fs::path> launchctl_program(const os::Platform& platform) {
    if (auto found = os::find_on_path("launchctl", platform.env.get("PATH").value_or(""))) return found;
    const auto bundled = runtime::bundled_root_from_exe(platform);
    if (!bundled) return std::nullopt;
    // Found as the search path would find it: an executable regular file.
    return os::find_on_path("launchctl", (*bundled / bundled_launchctl_dir).string());
}

std::optional<uint32_t> launchctl_list_pid(std::string_view output, std::string_view label) {
    // The views below point into this string, so it has to live until the scan ends.
    const std::string text = os::to_valid_utf8(output);
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto fields = fields_of(line);
        // "812 0 io.tidewharf.bridge" matches that label and gives 812. The whole field must be
        // equal, so a longer label with the same beginning is passed over.
        if (fields.empty() || fields.back() != label) continue;
        // A matching line with "-" in front does not end the search; a later line may still give
        // an id.
        if (const auto pid = process_id_of(fields.front())) return pid;
    }
    return std::nullopt;
}

std::optional<uint32_t> mac_bridge_service_pid(const os::Platform& platform) {
    const auto launchctl = launchctl_program(platform);
    if (!launchctl) return std::nullopt;
    os::ProcessOptions options;
    options.program = launchctl->string();
    options.args = {"list"};
    options.env = platform.env;
    options.timeout = launchctl_time_limit;
    const auto output = os::run_process(options);
    if (!output || !output->success()) return std::nullopt;
    return launchctl_list_pid(output->out, bridge_service_label);
}

bool mac_bridge_service_running(const os::Platform& platform) { return mac_bridge_service_pid(platform).has_value(); }

}  // namespace tw::bridge
