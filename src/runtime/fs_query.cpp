/*
 * Path queries that answer with a plain value where the file system reports an error or the root
 * repeats itself.
 */
#include "runtime/fs_query.h"

#include <system_error>

namespace tw::runtime {

bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

std::optional<fs::path> parent_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    // "host" has an empty parent, and "/" has itself.
    if (parent.empty() || parent == path) return std::nullopt;
    return parent;
}

}  // namespace tw::runtime
