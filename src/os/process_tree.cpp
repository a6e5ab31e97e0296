/*
 * Finds the processes under a root through /proc and stops them, leaving the kill to the caller.
 * The walk goes from the root down and gives each process time to stop before listing its
 * children, since one still running could fork more after being listed. Off Linux the lookups
 * return nothing and only the root is stopped.
 */
#include "os/process_tree.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace tw::os {
namespace {

namespace fs = std::filesystem;

fs::path proc_dir(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// How long a process is given to reach a stop: one in uninterruptible I/O
// may take longer, and its children are then listed as they are.
constexpr auto stop_wait = std::chrono::milliseconds(100);

void await_stop(pid_t pid) {
    for (const auto end = std::chrono::steady_clock::now() + stop_wait; std::chrono::steady_clock::now() < end;) {
        const auto ids = ids_of(pid);
        // No ids means the process is gone; like a zombie, it can fork no more.
        if (!ids || ids->state == 'T' || ids->state == 't' || ids->state == 'Z' || ids->state == 'X') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

bool can_list_children() {
#if defined(__linux__)
    std::error_code ec;
    return fs::exists(proc_dir(::getpid()) / "task" / std::to_string(::getpid()) / "children", ec);
#else
    return false;
#endif
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
#if defined(__linux__)
    std::error_code ec;
    // Children are listed per thread, so every thread's file is read. Through `ec`, a process that
    // has vanished ends the loop instead of throwing.
    for (fs::directory_iterator it(proc_dir(pid) / "task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "children");
        for (long child = 0; in >> child;) children.push_back(static_cast<pid_t>(child));
    }
#else
    (void)pid;
#endif
    return children;
}

std::optional<ProcessIds> ids_of(pid_t pid) {
#if defined(__linux__)
    std::ifstream in(proc_dir(pid) / "stat");
    const std::string stat(std::istreambuf_iterator<char>(in), {});
    // The command name may hold spaces and ")"; what follows its last ")"
    // is "STATE PPID PGRP SESSION ...".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For `42 (a) b) S 1 42 42` this parses ` S 1 42 42`: state S, group 42, session 42.
    std::istringstream fields(stat.substr(close + 1));
    ProcessIds ids{};
    long parent = 0, group = 0, session = 0;
    if (!(fields >> ids.state >> parent >> group >> session)) return std::nullopt;
    ids.group = static_cast<pid_t>(group);
    ids.session = static_cast<pid_t>(session);
    return ids;
#else
    (void)pid;
    return std::nullopt;
#endif
}

std::vector<pid_t> stop_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    ::kill(root, SIGSTOP);
    if (!can_list_children()) return tree;
    // By index, because the loop appends to the vector it walks. Root 10 with children 11 and 12,
    // and 13 under 11, gives 10, 11, 12, 13: parents first, the order `run_process` reaps in.
    for (size_t i = 0; i < tree.size(); ++i) {
        await_stop(tree[i]);
        for (const pid_t child : children_of(tree[i])) {
            ::kill(child, SIGSTOP);
            tree.push_back(child);
        }
    }
    return tree;
}

}  // namespace tw::os
