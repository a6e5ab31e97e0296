#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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
    // The child's whole environment; the host's own when absent.
    std::optional<Environment> env;
    // A PATH-style list; callers pass the host's own PATH, empty when unset.
    std::string search_path;
    // Standard input of a captured run; /dev/null when absent.
    std::optional<fs::path> stdin_file;
    // A captured run that takes longer is killed (SIGKILL) and reported as
    // timed out. No limit when absent.
    std::optional<std::chrono::milliseconds> timeout;
};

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
// the pipes open; what was already written is kept. Fails only when the
// child cannot be started; the error names the program.
Result<ProcessOutput> run_process(const ProcessOptions& options);

// Starts a child that inherits our standard streams and is not waited for by
// the caller; it never lingers as a zombie. One background thread reaps all
// such children and ends when none is left. Returns the child's process id,
// or an error when the child or that thread cannot be started.
Result<int> spawn_detached(const ProcessOptions& options);

// The first executable regular file named `name` in the directories of
// `search_path`; an empty `search_path` (PATH unset or empty) means the
// system's default, confstr(_CS_PATH), as in execvp. Unlike execvp, an empty
// entry is skipped: a bare name is never found in the current directory.
std::optional<fs::path> find_on_path(const std::string& name, const std::string& search_path);

}  // namespace tw::os
