/*
 * Decides which top-level names of an application folder an update may replace, and records what
 * an install put there. replaceable_names builds the permitted set and holds_only refuses a folder
 * with a name outside it. write_installed_files leaves the record that recorded_names reads back
 * at a later update. Both listing and recording go through entry_names, and nothing here looks
 * below the top level.
 */
#include "updates/installed_files.h"

#include <algorithm>
#include <optional>

#include "os/files.h"
#include "os/json.h"
#include "os/utf8.h"

namespace tw::updates {
namespace {

// Far more than any honest record: a name list of a few entries.
constexpr uintmax_t max_record_bytes = 1 << 20;

// The names the record in `app` lists; nothing when it is missing or
// unusable (not a regular file, not {"files": [NAME, ...]}).
std::optional<std::vector<std::string>> recorded_names(const fs::path& app) {
    const fs::path record = app / installed_files_record;
    std::error_code ec;
    // symlink_status does not follow links, so a record that is a symbolic link counts as
    // unusable. When file_size fails it returns the largest uintmax_t, which the size limit
    // refuses too.
    if (!fs::is_regular_file(fs::symlink_status(record, ec)) || fs::file_size(record, ec) > max_record_bytes || ec)
        return std::nullopt;
    const auto text = os::read_file(record);
    if (!text) return std::nullopt;
    const auto doc = parse_outside_json<nlohmann::json>(*text);
    if (!doc.is_object()) return std::nullopt;
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& name : *files) {
        // One bad name discards the whole record, so the caller falls back to the package's names
        // instead of working from a partial list.
        if (!name.is_string() || !is_entry_name(name.get<std::string>())) return std::nullopt;
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

bool is_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool keeps_installed_files(const fs::path& app) { return app.extension() != ".app"; }

std::set<std::string> replaceable_names(const fs::path& app, const fs::path& executable,
                                        const std::vector<std::string>& package_names) {
    if (!keeps_installed_files(app)) {
        std::set<std::string> names(package_names.begin(), package_names.end());
        names.insert("Contents");
        return names;
    }
    std::set<std::string> names = {executable.filename().string(), "bundled", std::string(installed_files_record)};
    const auto recorded = recorded_names(app);
    // The record takes the place of package_names and is not merged with it. If it lists only "a"
    // and the new package brings "a" and "b", a "b" already in the folder counts as foreign.
    const auto& listed = recorded ? *recorded : package_names;
    names.insert(listed.begin(), listed.end());
    return names;
}

Result<void> holds_only(const fs::path& folder, const std::set<std::string>& replaceable) {
    const auto names = TW_TRY(entry_names(folder));
    std::vector<std::string> foreign;
    std::copy_if(names.begin(), names.end(), std::back_inserter(foreign),
                 [&](const std::string& name) { return !replaceable.contains(name); });
    if (foreign.empty()) return {};
    std::string shown;
    for (size_t i = 0; i < foreign.size(); ++i) {
        if (i > 0) shown += ", ";
        // With seven foreign names the text holds five and then ", …"; with exactly five the loop
        // ends before this and no "…" appears.
        if (i == shown_foreign_names) {
            shown += "…";
            break;
        }
        shown += os::to_valid_utf8(foreign[i]);
    }
    return fail("the application folder also holds files that are not part of Tidewharf Host (" + shown +
                "); move them out or install the update by hand");
}

Result<std::vector<std::string>> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // On an error the iterator becomes the end iterator, so a failed listing looks like a finished
    // one until ec is checked below.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> write_installed_files(const fs::path& folder) {
    auto names = TW_TRY(entry_names(folder));
    const std::string record(installed_files_record);
    // Both searches rely on the byte order entry_names returns. Inserting at the upper bound keeps
    // that order, and an existing record is not listed twice.
    if (!std::binary_search(names.begin(), names.end(), record))
        names.insert(std::upper_bound(names.begin(), names.end(), record), record);
    const Json doc = {{"files", names}};
    // NOTE: a rename over the name, so a link of that name from the package
    // is replaced, never written through.
    TW_TRY_WITH("cannot record what this install holds",
                os::write_file_atomically(folder / record, to_json_text(doc) + "\n"));
    return {};
}

}  // namespace tw::updates
