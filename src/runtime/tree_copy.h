#pragma once

#include <filesystem>

#include "os/result.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// Copies the tree at `source` into `destination`, creating it and its
// parents. A missing source is success and creates nothing. Directories
// named `node_modules` or `.git` are left out at every depth: dependencies
// are installed into the copy, never carried over. Everything that is not a
// directory is copied as a file (links followed, contents and permission
// bits, replacing what is there); a file that cannot be copied is passed
// over, so the copy may be partial. Fails with the I/O error's description
// on the first directory that cannot be created, listed or read.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination);

// Copies one file, contents and permission bits, replacing `destination`
// and creating its folder. A missing source is success.
Result<void> copy_file_if_exists(const fs::path& source, const fs::path& destination);

}  // namespace tw::runtime
