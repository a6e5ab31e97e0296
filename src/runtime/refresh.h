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
// Beside them, the lock a refresh holds while it works there (os::FolderLock).
inline constexpr const char* refresh_lock_file = "runtime-refresh.lock";

// Whether `dir` holds what the bridge needs to run from it: the relay's and
// the bridge's entry files and the manifest, tested in that order (links
// followed). The error is "missing " and the first absent file's full path.
Result<void> validate_runtime_tree(const fs::path& dir);

// Replaces the runtime directory with a fresh copy of the packaged relay,
// bridge and manifest when the packaged copy differs from it and
// `processes_running` is false; otherwise returns the runtime status as it
// stands and touches nothing. On success, returns the status read afresh.
//
// The new copy is assembled in the work directory, validated and written
// out to disk, then swapped in by one atomic exchange with the runtime
// directory (`os::swap_folder`), so that the runtime directory is never
// missing; the old copy is left in the work directory. On a file system
// that cannot exchange, two renames do it instead, and the old copy is left
// in the backup. Either goes with `remove_refresh_leftovers`, which the
// caller runs once it has answered: removing a copy of thousands of files
// can take longer than making one (bench/README.md). Stopped at any
// point, by an error or by the process dying, it leaves the old copy or the
// new one in the runtime directory, or, during the two renames only, the
// old one alone in the backup; `remove_refresh_leftovers` puts that backup
// back. It never merges the new copy into leftovers of an earlier attempt,
// and two refreshes never work at once: from the removal of earlier work
// directories to the end a refresh holds the lock `refresh_lock_file`,
// waiting for it while another process holds it. Leftover work directories
// are removed even when they hold folders this user may not write.
//
// Only a whole copy is swapped in: a packaged file that cannot be copied
// fails the refresh ("relay copy failed: <path>: <reason>"), and so does a
// packaged file (outside `node_modules` and `.git`) that the copy lacks or
// holds at another size when it is checked, as the copy writes it.
Result<RuntimeBundleStatus> refresh_runtime_from_bundle(const os::Platform& platform, bool processes_running);

// What a refresh left beside the runtime directory, the old copy of one
// that finished or what one stopped by a crash left: a backup that is the
// only old copy goes back in place, then both work directories are
// removed. Runs after every refresh, once it has answered, and at every
// start, before the refresh, since a refresh that finds the copy current
// touches nothing. While another holds the refresh's lock (a refresh in
// this process or another) it does nothing: that one may be refreshing.
void remove_refresh_leftovers(const os::Platform& platform);

}  // namespace tw::runtime
