#include "runtime/tree_copy.h"

#include <string>
#include <system_error>

#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::runtime {
namespace {

// A link named like a dependency folder is one linked in (as package
// managers' workspaces do): it is left out like the folder, rather than
// failing the copy as a link to a directory otherwise does.
bool is_left_out(const fs::path& name, const fs::file_status& own) {
    return (fs::is_directory(own) || fs::is_symlink(own)) && (name == "node_modules" || name == ".git");
}

Error failure_at(const fs::path& path, const std::string& reason) { return fail(display_form(path) + ": " + reason); }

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
        // which fails, rather than followed into a possible cycle.
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return fail(ec.message());
        if (is_left_out(from.filename(), own)) continue;
        if (fs::is_directory(own)) {
            if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
            continue;
        }
        // Told apart first, as the copy's own error for them says only
        // "Invalid argument".
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error))
            return failure_at(from, entry_error ? entry_error.message() : "not a regular file");
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, entry_error);
        if (entry_error) return failure_at(from, entry_error.message());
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

Result<void> check_tree_copy(const fs::path& source, const fs::path& copy) {
    if (!exists_following_links(source)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& from = it->path();
        const fs::path to = copy / from.filename();
        const fs::file_status own = it->symlink_status(ec);
        if (ec) return failure_at(from, ec.message());
        if (is_left_out(from.filename(), own)) continue;
        auto checked = fs::is_directory(own) ? check_tree_copy(from, to) : check_file_copy(from, to);
        if (!checked) return checked;
    }
    if (ec) return failure_at(source, ec.message());
    return {};
}

Result<void> check_file_copy(const fs::path& source, const fs::path& copy) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(source, ec))) return {};
    const auto expected = fs::file_size(source, ec);
    if (ec) return failure_at(source, ec.message());
    // The copy's own type: a link there would not be the copy.
    if (!fs::is_regular_file(fs::symlink_status(copy, ec))) return failure_at(copy, "missing from the copy");
    const auto size = fs::file_size(copy, ec);
    if (ec) return failure_at(copy, ec.message());
    if (size != expected)
        return failure_at(copy, "has " + std::to_string(size) + " bytes instead of " + std::to_string(expected));
    return {};
}

}  // namespace tw::runtime
