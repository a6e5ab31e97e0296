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
    // On Linux every process under the child is killed too, in whatever
    // group or session (one that called setsid); with the host a subreaper
    // they are all reaped before the run returns. A process whose parent
    // ended before the limit is no longer under the child, and is killed
    // only if it stayed in the group. A child that ends in time leaves the
    // rest running. No limit (and the host's own process group) when absent.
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

// How a watched child ended: one of the two, or neither when the system
// reaped it first (SIGCHLD ignored).
struct ChildEnd {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// A child started with our standard streams whose end the caller watches
// (`spawn_watched`). `ended` and `end` reap it; a handle dropped while the
// child runs leaves it running, as an update's restart leaves the copy it
// handed over to.
class WatchedChild {
public:
    explicit WatchedChild(int pid) : m_pid(pid) {}

    int pid() const { return m_pid; }
    // How the child ended once it has, nothing while it runs.
    std::optional<ChildEnd> ended();
    // Asks the child to end (SIGTERM), ends it (SIGKILL) when it is still
    // there after `grace`, and reaps it.
    ChildEnd end(std::chrono::milliseconds grace);

private:
    int m_pid;
    std::optional<ChildEnd> m_end;
};

Result<WatchedChild> spawn_watched(const ProcessOptions& options);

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

// Makes the host a child subreaper (Linux's PR_SET_CHILD_SUBREAPER): what a
// child leaves behind when it ends is re-parented to the host rather than to
// init, so that a run past its time limit reaps what it ended (see
// `ProcessOptions::timeout`). Other orphans, such as the daemon the bridge's
// `start` leaves, are reaped when they end, as detached children are, when
// they stand outside the host's process group or session, which the
// children a toolkit starts in the host never leave. Returns whether the
// host is one now: never where the system has no such thing (macOS), nor
// where a process's children cannot be listed, as its orphans could then
// not be found and would stay zombies. The host calls this once at
// start-up.
bool become_child_subreaper();

// Sets SIGCHLD to its default disposition. A parent may start us with it
// ignored, and then the system reaps our children before we can learn how
// they ended; the host calls this once at start-up.
void restore_default_child_signal();

}  // namespace tw::os
