#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

// Called for each file a copy has written, with the file's path in the
// copy, just before the copy checks it: the error number the file's check
// should fail with instead of running, 0 to let it run. Tests cut a file
// short or remove it there, as a failing disk or another program could.
using CopyFault = std::function<int(const fs::path& copy)>;

struct TreeCopyOptions {
    // Whether a folder, or a link whatever it names, of this name is left
    // out with everything under it. Nothing is left out when empty.
    std::function<bool(std::string_view name)> leave_out;
    CopyFault fault;
};

// Copies the regular file `source` (links followed) to `destination`:
// contents and permission bits, replacing the file there. The copy is
// checked as it is written, on the two descriptors the copy used rather
// than by walking the trees again: once its bytes are in, the file written
// must still be in its folder and hold as many bytes as `source` holds then
// (a source that grew while copied leaves its copy short), else the copy
// fails with "<destination>: missing from the copy" or "<destination>: has
// N bytes instead of M". A source that cannot be opened or read, or is not
// a regular file, fails with "<source>: <reason>", and so does a
// destination that cannot be written. Never truncates `source` when
// `destination` names the same file.
Result<void> copy_regular_file(const fs::path& source, const fs::path& destination, const CopyFault& fault = {});

// Copies the folder `source` (a link followed) into `destination`, created
// with its parents when missing, adding to what is there. Each folder and
// each regular file is copied, at every depth, and so is a link to a regular
// file, as a file; what holds no file to copy is passed over: a link to a
// folder (never followed, so no cycle is walked), to nothing or to what
// cannot be reached, a FIFO, a socket, a device. Files are copied and
// checked as `copy_regular_file` does.
//
// Fails on the first file that cannot be copied whole, as `copy_regular_file`
// does, and on a link whose target cannot be looked at ("<link>: <reason>",
// since it may name a file); on a folder that cannot be created, opened or
// listed, with the error's description alone. What was copied before a
// failure stays.
//
// Works through folder descriptors, so that no path is looked up twice,
// and takes each entry's type from the listing: eight system calls per
// file and nine per folder.
Result<void> copy_tree(const fs::path& source, const fs::path& destination, const TreeCopyOptions& options = {});

}  // namespace tw::os
