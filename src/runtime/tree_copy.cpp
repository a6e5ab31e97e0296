#include "runtime/tree_copy.h"

#include <string>
#include <system_error>

#include "runtime/fs_query.h"
#include "runtime/locations.h"

namespace tw::runtime {
namespace {

// What a copy does with one entry of a listing.
enum class Handling { copy_folder, copy_file, pass_over };

Error failure_at(const fs::path& path, const std::string& reason) { return fail(display_form(path) + ": " + reason); }

// A folder is copied (unless named like a dependency folder) and a regular
// file, or a link to one, is copied as a file. Nothing else holds a file to
// copy, and is passed over: a link to a folder (never followed, so no cycle
// is walked), a link to nothing, a FIFO, socket or device. A link whose
// target cannot be looked at fails, as it may be a file.
//
// The entry's own type is taken from the listing, which knows it on common
// file systems, rather than from a metadata query per entry: a tree has
// thousands of entries. Only a link costs one query.
Result<Handling> handling_of(const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    const fs::path name = path.filename();
    const bool dependency_name = name == "node_modules" || name == ".git";
    std::error_code ec;
    const bool link = entry.is_symlink(ec);
    if (ec) return failure_at(path, ec.message());
    if (!link) {
        const bool folder = entry.is_directory(ec);
        if (ec) return failure_at(path, ec.message());
        if (folder) return dependency_name ? Handling::pass_over : Handling::copy_folder;
        return entry.is_regular_file(ec) ? Handling::copy_file : Handling::pass_over;
    }
    // A link named like a dependency folder is one linked in, as package
    // managers' workspaces do: left out like the folder, whatever it names.
    if (dependency_name) return Handling::pass_over;
    const fs::file_status target = fs::status(path, ec);
    if (fs::is_regular_file(target)) return Handling::copy_file;
    const bool names_nothing =
        target.type() == fs::file_type::not_found || ec == std::errc::too_many_symbolic_link_levels;
    if (ec && !names_nothing) return failure_at(path, ec.message());
    return Handling::pass_over;
}

// The walk of `check_tree_copy` below an existing `source`.
Result<void> check_listing(const fs::path& source, const fs::path& copy) {
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& from = it->path();
        const fs::path to = copy / from.filename();
        switch (TW_TRY(handling_of(*it))) {
            case Handling::copy_folder: TW_TRY(check_listing(from, to)); break;
            case Handling::copy_file: TW_TRY(check_file_copy(from, to)); break;
            case Handling::pass_over: break;
        }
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
        switch (TW_TRY(handling_of(*it))) {
            case Handling::copy_folder: TW_TRY(copy_dir_recursive(from, to)); break;
            case Handling::copy_file: {
                std::error_code copy_error;
                fs::copy_file(from, to, fs::copy_options::overwrite_existing, copy_error);
                if (copy_error) return failure_at(from, copy_error.message());
                break;
            }
            case Handling::pass_over: break;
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
