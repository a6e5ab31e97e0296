#include "runtime/tree_copy.h"

#include <string_view>
#include <system_error>

#include "runtime/fs_query.h"

namespace tw::runtime {
namespace {

// A folder of installed dependencies, or a link to one, as package
// managers' workspaces link them in: left out whatever it names.
bool dependency_name(std::string_view name) { return name == "node_modules" || name == ".git"; }

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination, const os::CopyFault& fault) {
    if (!exists_following_links(source)) return {};
    os::TreeCopyOptions options;
    options.leave_out = dependency_name;
    options.fault = fault;
    return os::copy_tree(source, destination, options);
}

Result<void> copy_file_if_exists(const fs::path& source, const fs::path& destination, const os::CopyFault& fault) {
    if (!exists_following_links(source)) return {};
    std::error_code ec;
    if (const fs::path folder = destination.parent_path(); !folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.message());
    }
    return os::copy_regular_file(source, destination, fault);
}

}  // namespace tw::runtime
