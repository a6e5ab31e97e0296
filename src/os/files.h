#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

// The first of `candidates` that is a regular file, symbolic links
// followed: how Node.js and npm are found at their fixed places.
std::optional<fs::path> first_regular_file(const std::vector<fs::path>& candidates);

// The whole file as bytes.
Result<std::string> read_file(const fs::path& path);

// Whether what `path` names (a link itself, not followed) belongs to the
// user this process runs as.
Result<bool> owned_by_this_user(const fs::path& path);

// Replaces `path` with `contents` so that readers see either the old file or
// the new one, never a torn mix: the bytes go to a new file in the same
// folder, are flushed to disk, and the new file is renamed over the old.
// On failure the old file is left as it was and the temporary is removed.
Result<void> write_file_atomically(const fs::path& path, std::string_view contents);

// Removes `path` and everything under it; links are removed, never
// followed, and nothing there is no error. A folder inside that this user
// may not write, search or list (a package's own modes) stops a plain
// removal halfway; then this user's folders in the tree are given read,
// write and search permission for their owner and the removal runs again.
Result<void> remove_tree(const fs::path& path);

// Makes what `path` holds survive a crash or power loss (fsync): a file's
// contents, or a directory's entries, so that a name created, renamed or
// removed in it stays that way. Symbolic links are followed.
Result<void> sync_path(const fs::path& path);

// Makes a whole tree survive a crash, one fsync for every regular file and
// directory in it: a directory after its entries, `root` last. Symbolic
// links and special files are passed over. Stops at the first failure.
Result<void> sync_tree(const fs::path& root);

// Makes everything written so far to the file system that holds `path`
// survive a crash, in one call (syncfs on Linux), and reports a write-back
// error that no one has been told of yet. Much cheaper than `sync_tree` for
// a tree of many new files, but it also waits for what other programs left
// unwritten on that file system. Where the platform has no such call, this
// is `sync_tree(path)`.
Result<void> sync_file_system(const fs::path& path);

}  // namespace tw::os
