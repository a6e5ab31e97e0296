#include "runtime/tree_copy.h"

#include <system_error>

#include "runtime/fs_query.h"

namespace tw::runtime {
namespace {

bool is_skipped_directory(const fs::path& name) { return name == "node_modules" || name == ".git"; }

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (!exists_following_links(source)) return {};
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(ec.message());

    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& from = it->path();
        const fs::path to = destination / from.filename();
        // The entry's own type: a link to a directory is copied as a file,
        // which fails and is passed over, rather than followed.
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return fail(ec.message());
        if (fs::is_directory(own)) {
            if (is_skipped_directory(from.filename())) continue;
            if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
        } else {
            std::error_code ignored;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ignored);
        }
    }
    if (ec) return fail(ec.message());
    return {};
}

Result<void> copy_file_if_exists(const fs::path& source, const fs::path& destination) {
    if (!exists_following_links(source)) return {};
    std::error_code ec;
    if (const fs::path folder = destination.parent_path(); !folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.message());
    }
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace tw::runtime
