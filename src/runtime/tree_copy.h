#pragma once

#include <filesystem>

#include "os/file_copy.h"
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
// A copy that succeeds holds every file it should, whole: a regular file,
// or a link to one, that cannot be read or written fails it with "<path of
// the entry>: <reason>", as does a link whose target cannot be looked at,
// and each file is checked as it is written (`os::copy_tree`): one that is
// missing or of another size once written fails it with "<path in the
// copy>: missing from the copy" or "<path in the copy>: has N bytes
// instead of M". Fails with the I/O error's description on the first
// directory that cannot be created, listed or read. What was copied before
// a failure stays. `fault` is the test seam of `os::CopyFault`.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination, const os::CopyFault& fault = {});

// Copies one file, contents and permission bits, replacing `destination`
// and creating its folder, checked as `copy_dir_recursive` checks each
// file. A missing source is success.
Result<void> copy_file_if_exists(const fs::path& source, const fs::path& destination,
                                 const os::CopyFault& fault = {});

}  // namespace tw::runtime
