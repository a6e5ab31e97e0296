#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"

namespace tw::updates {

namespace fs = std::filesystem;

// An update replaces the whole application folder, so the folder may hold
// only what Tidewharf Host put there. What a package installed is recorded
// beside the executable in this file, {"files": [NAME, ...]}: the names of
// the folder's top-level entries, the record's own included.
// tools/release/tw-release writes it into every package, and every install
// writes it anew from what it unpacked. A .app bundle has none: its top
// level is Contents alone, and a signed bundle must not gain a file.
inline constexpr std::string_view installed_files_record = "tidewharf-host.files.json";

// The name of one entry of a folder: not empty, not "." or "..", without
// "/" or NUL.
bool is_entry_name(std::string_view name);

// Whether the application folder `app` keeps the record: any folder but a
// .app bundle.
bool keeps_installed_files(const fs::path& app);

// The top-level names an update may replace in the application folder
// `app` of `executable`: the executable, bundled/ and the record (Contents
// for a .app bundle), and the names its record lists, or without a usable
// record (a build tree, an install older than records) `package_names`,
// the names the new package holds.
std::set<std::string> replaceable_names(const fs::path& app, const fs::path& executable,
                                        const std::vector<std::string>& package_names);

// Refuses a folder whose top level holds a name `replaceable` lacks, with
// the text the user sees: it names the first `shown_foreign_names` of them
// in byte order, and "…" for the rest.
inline constexpr size_t shown_foreign_names = 5;
Result<void> holds_only(const fs::path& folder, const std::set<std::string>& replaceable);

// The names of `folder`'s top-level entries, in byte order.
Result<std::vector<std::string>> entry_names(const fs::path& folder);

// Writes the record into `folder`: its top-level entries and the record.
Result<void> write_installed_files(const fs::path& folder);

}  // namespace tw::updates
