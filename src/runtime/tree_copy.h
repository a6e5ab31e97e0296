#pragma once

#include <filesystem>

#include "os/result.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// Copies the tree at `source` into `destination`, creating it and its
// parents. A missing source is success and creates nothing. Directories
// named `node_modules` or `.git`, and links of those names, are left out at
// every depth: dependencies are installed into the copy, never carried
// over. Every other entry that is not a directory is copied as a file
// (links followed, contents and permission bits, replacing what is there)
// when it is a regular file or a link to one; what holds no file to copy is
// passed over: a link to a directory or to nothing, a FIFO, a socket, a
// device.
//
// A copy that succeeds holds every file it should: a regular file, or a
// link to one, that cannot be read or written fails it with "<path of the
// entry>: <reason>", as does a link whose target cannot be looked at. Fails
// with the I/O error's description on the first directory that cannot be
// created, listed or read. What was copied before a failure stays.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination);

// Copies one file, contents and permission bits, replacing `destination`
// and creating its folder. A missing source is success.
Result<void> copy_file_if_exists(const fs::path& source, const fs::path& destination);

// Whether `copy` still holds, whole, every file of the tree at `source`
// that `copy_dir_recursive` copies (regular files, links followed): a file
// of the same size at the same place (links followed, as the copy's readers
// do). What the copy passes over is not looked for, and files only in
// `copy` do not matter. A missing source is success. Fails with "<path in
// the copy>: <what is wrong>" for the first file that is missing or of
// another size, or with "<path>: <reason>" when `source` cannot be read.
Result<void> check_tree_copy(const fs::path& source, const fs::path& copy);

// The same for one file: when `source` is a regular file (links followed),
// `copy` must be one of its size.
Result<void> check_file_copy(const fs::path& source, const fs::path& copy);

}  // namespace tw::runtime
