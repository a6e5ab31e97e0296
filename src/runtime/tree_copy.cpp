#include "runtime/tree_copy.h"

#include <string>
#include <system_error>

#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::runtime {
namespace {

// What an entry itself is, a link not followed.
enum class Kind { directory, link, other };

// Taken from the listing, which knows it on common file systems, rather
// than from a metadata query per entry: a tree has thousands of entries.
Kind own_kind(const fs::directory_entry& entry, std::error_code& ec) {
    if (entry.is_symlink(ec)) return Kind::link;
    if (ec) return Kind::other;
    return entry.is_directory(ec) ? Kind::directory : Kind::other;
}

// A link named like a dependency folder is one linked in (as package
// managers' workspaces do): it is left out like the folder, rather than
// failing the copy as a link to a directory otherwise does.
bool is_left_out(const fs::path& name, Kind kind) {
    return kind != Kind::other && (name == "node_modules" || name == ".git");
}

Error failure_at(const fs::path& path, const std::string& reason) { return fail(display_form(path) + ": " + reason); }

// The walk of `check_tree_copy` below an existing `source`.
Result<void> check_listing(const fs::path& source, const fs::path& copy) {
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& from = it->path();
        const fs::path to = copy / from.filename();
        const Kind kind = own_kind(*it, ec);
        if (ec) return failure_at(from, ec.message());
        if (is_left_out(from.filename(), kind)) continue;
        TW_TRY(kind == Kind::directory ? check_listing(from, to) : check_file_copy(from, to));
    }
    if (ec) return failure_at(source, ec.message());
    return {};
}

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
        const Kind kind = own_kind(*it, ec);
        if (ec) return fail(ec.message());
        if (is_left_out(from.filename(), kind)) continue;
        if (kind == Kind::directory) {
            TW_TRY(copy_dir_recursive(from, to));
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
    return check_listing(source, copy);
}

Result<void> check_file_copy(const fs::path& source, const fs::path& copy) {
    // One metadata query on each side, since the check runs over every
    // file of a tree: the size query fails for all but regular files.
    std::error_code ec;
    const auto expected = fs::file_size(source, ec);
    if (ec) return {};
    const auto size = fs::file_size(copy, ec);
    if (ec == std::errc::no_such_file_or_directory) return failure_at(copy, "missing from the copy");
    if (ec) return failure_at(copy, ec.message());
    if (size != expected)
        return failure_at(copy, "has " + std::to_string(size) + " bytes instead of " + std::to_string(expected));
    return {};
}

}  // namespace tw::runtime
