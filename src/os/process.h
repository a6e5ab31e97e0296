#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.h"
#include "os/result.h"

namespace tw::os {

namespace fs = std::filesystem;

struct ProcessOptions {
    // An absolute or relative path is used as given; a bare name is looked up
    // with `find_on_path` in `search_path`.
    std::string program;
    std::vector<std::string> args;
    std::optional<fs::path> working_dir;
    // The child's whole environment; the host's own when absent. Either way
    // its PATH reaches the child as `absolute_search_path` makes it.
    std::optional<Environment> env;
    // A PATH-style list; callers pass the host's own PATH, empty when unset.
    std::string search_path;
    // Standard input of a captured run; /dev/null when absent.
    std::optional<fs::path> stdin_file;
    // A captured run that takes longer is killed (SIGKILL) with every process
    // of its process group and reported as timed out: such a child leads a
    // group of its own, which whatever it starts joins unless it leaves it.
    // A child that ends in time leaves the rest of its group running. No
    // limit (and the host's own process group) when absent.
    std::optional<std::chrono::milliseconds> timeout;
};

// How much of each captured stream is kept; the rest is read, dropped and
// counted in a note at the end of that stream.
inline constexpr size_t max_captured_bytes = size_t{16} << 20;

struct ProcessOutput {
    std::string out;
    std::string err;
    // Exactly one of these is set.
    std::optional<int> exit_code;
    std::optional<int> signal;
    // Killed for running past `timeout`; `signal` is then SIGKILL.
    bool timed_out = false;

    bool success() const { return exit_code == 0; }
};

// Every child starts with all signals at their default disposition and none
// blocked, whatever the host ignores or blocks.

// Runs a child to completion: standard input from /dev/null, standard output
// and error read together so that neither pipe can fill up and stall it.
// Reading ends when the child exits, even if a process it left behind keeps
// the pipes open; what was already written is kept. Fails when the child
// cannot be started, or when its end cannot be learned (the system reaped it
// first, as it does while SIGCHLD is ignored); the error names the program.
Result<ProcessOutput> run_process(const ProcessOptions& options);

// Starts a child that inherits our standard streams and is not waited for by
// the caller; it never lingers as a zombie. One background thread reaps all
// such children and ends when none is left. Returns the child's process id,
// or an error when the child or that thread cannot be started.
Result<int> spawn_detached(const ProcessOptions& options);

// `search_path` (a PATH-style list) without its empty and relative entries,
// or the system's default, confstr(_CS_PATH), when none is left (PATH unset
// or empty among them). execvp and shells take an empty entry as the
// current directory and a relative one as a folder under it: a program must
// never run from wherever the host or a child happens to stand.
std::string absolute_search_path(std::string_view search_path);

// The first executable regular file named `name` in the directories of
// `absolute_search_path(search_path)`: a bare name is never found relative
// to the current directory.
std::optional<fs::path> find_on_path(const std::string& name, const std::string& search_path);

// Sets SIGCHLD to its default disposition. A parent may start us with it
// ignored, and then the system reaps our children before we can learn how
// they ended; the host calls this once at start-up.
void restore_default_child_signal();

}  // namespace tw::os
