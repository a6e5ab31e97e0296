#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

// What the system says of other processes, for the child-process runner.
// Linux reads it from /proc; elsewhere nothing is known and the calls find
// nothing.
namespace tw::os {

// Whether the children of a process can be listed (/proc/PID/task/TID/
// children, a kernel option that common distributions turn on).
bool can_list_children();

// The children of process `pid`, those of every one of its threads.
std::vector<pid_t> children_of(pid_t pid);

// From /proc/PID/stat.
struct ProcessIds {
    char state;  // 'R', 'S', 'D', 'T' (stopped), 'Z' (zombie), ...
    pid_t group;
    pid_t session;
};

std::optional<ProcessIds> ids_of(pid_t pid);

// Stops process `root` and every process under it with SIGSTOP, so that none
// can start another or leave while the tree is in hand, whatever its
// process group or session. Each is stopped before its children are listed
// and, as one on its way to stopping may still finish a fork, given a
// moment to reach the stop first. A stopped parent cannot reap a child, so
// the process ids stay theirs until they are signalled. Returns the tree,
// `root` first and each parent before its children; just `root` where
// children cannot be listed.
std::vector<pid_t> stop_tree(pid_t root);

}  // namespace tw::os
