#pragma once

#include <filesystem>
#include <optional>

namespace tw::runtime {

namespace fs = std::filesystem;

// A metadata query that follows symbolic links. Every failure (no such
// entry, a dangling link, no permission) counts as absence: the callers only
// ever need a yes or no.
bool exists_following_links(const fs::path& path);

// The directory that holds `path`, or nothing for the file-system root and
// for a bare relative name. Unlike `fs::path::parent_path`, the root is not
// its own parent, so walks upwards end.
std::optional<fs::path> parent_of(const fs::path& path);

}  // namespace tw::runtime
