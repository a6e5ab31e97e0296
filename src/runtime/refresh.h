#pragma once

#include <filesystem>

#include "os/platform.h"
#include "os/result.h"
#include "runtime/bundle_status.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// The work directories of a refresh, beside the runtime directory.
inline constexpr const char* refresh_temp_dir = "runtime-refresh-tmp";
inline constexpr const char* refresh_backup_dir = "runtime-refresh-backup";

// Whether `dir` holds what the bridge needs to run from it: the relay's and
// the bridge's entry files and the manifest, tested in that order (links
// followed). The error is "missing " and the first absent file's full path.
Result<void> validate_runtime_tree(const fs::path& dir);

// Replaces the runtime directory with a fresh copy of the packaged relay,
// bridge and manifest when the packaged copy differs from it and
// `processes_running` is false; otherwise returns the runtime status as it
// stands and touches nothing. On success, returns the status read afresh.
//
// The new copy is assembled in the work directory, validated, written out
// to disk and then swapped in by two renames, the old copy kept as a backup
// until the new one is in place. Stopped at any point, by an error or by
// the process dying, it leaves the old copy or the new one in the runtime
// directory, or only the old one in the backup after a crash mid-swap; the
// next refresh puts that backup back before anything else, then goes on.
// It never merges the new copy into leftovers of an earlier attempt.
//
// Only a whole copy is swapped in: a packaged file that cannot be copied
// fails the refresh ("relay copy failed: <path>: <reason>"), and so does a
// packaged file (outside `node_modules` and `.git`) that the copy lacks or
// holds at another size when it is checked.
Result<RuntimeBundleStatus> refresh_runtime_from_bundle(const os::Platform& platform, bool processes_running);

}  // namespace tw::runtime
