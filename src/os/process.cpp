#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "os/fd.h"
#include "os/process_end.h"
#include "os/process_tree.h"

namespace tw::os {
namespace {

struct Pipe {
    Fd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("cannot create a pipe: ") + std::strerror(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Null-terminated argv/envp views over owned strings.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::optional<std::string> resolve_program(const ProcessOptions& options) {
    if (options.program.find('/') != std::string::npos) return options.program;
    if (auto found = find_on_path(options.program, options.search_path)) return found->string();
    return std::nullopt;
}

enum class Streams { capture, inherit };

struct Started {
    pid_t pid;
    Fd out, err;
};

Result<Started> start(const ProcessOptions& options, Streams streams) {
    const auto program = resolve_program(options);
    if (!program) return fail("cannot run " + options.program + ": not found");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        ~Cleanup() { posix_spawn_file_actions_destroy(a); }
    } cleanup{&actions};

    Pipe out, err;
    if (streams == Streams::capture) {
        out = TW_TRY(make_pipe());
        err = TW_TRY(make_pipe());
        const char* input = options.stdin_file ? options.stdin_file->c_str() : "/dev/null";
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    }
    // Descriptors opened by libraries without close-on-exec must not leak
    // into the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

    // The child starts as from a clean login: a host started under nohup or
    // with a shell's `&` ignores SIGHUP or SIGINT, and neither that nor our
    // own mask may pass on to the bridge or to a restarted copy of us.
    // sigfillset leaves out the two signals glibc keeps for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t default_signals;
    sigfillset(&default_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attr, &no_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A child with a time limit leads a process group of its own, so that
    // the limit ends whatever it started too (npm's install scripts). Without
    // a limit the child stays in ours.
    if (options.timeout) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_strings{*program};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    auto argv = c_strings(argv_strings);
    Environment env = options.env ? *options.env : Environment::from_process();
    if (auto path = env.get("PATH")) env.set("PATH", absolute_search_path(*path));
    std::vector<std::string> env_strings = env.to_entries();
    auto envp = c_strings(env_strings);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail("cannot run " + options.program + ": " + std::strerror(rc));
    return Started{pid, std::move(out.read), std::move(err.read)};
}

// A descriptor that becomes readable when the child exits, so the reader
// need not wait for the pipes to close: a daemon the child started may hold
// them open for as long as it lives.
Fd exit_notifier(pid_t pid) { return open_pidfd(pid); }

// A child that can no longer be waited for (ECHILD: reaped by the system
// because SIGCHLD is ignored) is gone too.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// One captured stream, kept up to `max_captured_bytes`; the rest is read
// and counted so that the child never stalls on a full pipe.
struct Capture {
    std::string& text;
    size_t dropped = 0;

    void append(const char* data, size_t size) {
        const size_t room = max_captured_bytes - std::min(text.size(), max_captured_bytes);
        const size_t kept = std::min(room, size);
        text.append(data, kept);
        dropped += size - kept;
    }
    void finish() {
        if (dropped > 0)
            text += "\n[" + std::to_string(dropped) + " more bytes of output dropped past " +
                    std::to_string(max_captured_bytes >> 20) + " MiB]\n";
    }
};

// What is still buffered in a pipe once the child is gone. Bounded, in case
// a process left behind keeps writing.
void read_remaining(int fd, Capture& sink) {
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (size_t total = 0; total < (size_t{64} << 20);) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

using SteadyClock = std::chrono::steady_clock;

// The child's wait status, or the errno of a wait that failed.
Result<int> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return fail(std::strerror(errno));
    }
}

// Whether a child is gone for good: reaped now, or earlier by someone else.
bool reap_if_exited(pid_t pid) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    return rc == pid || (rc < 0 && errno == ECHILD);
}

// Set once the host is a child subreaper.
std::atomic<bool> adopts_orphans{false};

// The children the host starts here: those `run_process` waits for itself,
// and the detached ones and adopted orphans, which one thread watches and
// reaps. That thread ends when none is left, so many notifiers cost no more
// than one.
class Children {
public:
    // Never destroyed: its thread may still run while statics are torn down.
    static Children& instance() {
        static Children* children = new Children;
        return *children;
    }

    // Starts a child that `run_process` waits for. It is known from its
    // start, so that the search for orphans never takes it for one.
    Result<Started> start_waited(const ProcessOptions& options) {
        std::lock_guard lock(m_mutex);
        Started started = TW_TRY(start(options, Streams::capture));
        m_waited.push_back(started.pid);
        return started;
    }

    // Processes that `run_process` waits for as well: the tree it ended at
    // a time limit, known before they become the host's children.
    void also_waited(const std::vector<pid_t>& pids) {
        std::lock_guard lock(m_mutex);
        m_waited.insert(m_waited.end(), pids.begin(), pids.end());
    }

    // `run_process` has reaped these, or they were never the host's to
    // reap. What their ends left to the host is adopted.
    void done_waiting(const std::vector<pid_t>& pids) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_waited, [&](pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); });
        adopt_orphans();
    }

    Result<int> spawn(const ProcessOptions& options) {
        // The lock is held from before the watcher starts until the child is
        // on its list, so a watcher that finds its list empty and ends can
        // never miss a child.
        std::lock_guard lock(m_mutex);
        TW_TRY_WITH("cannot run " + options.program, ready_to_watch());
        const Started started = TW_TRY(start(options, Streams::inherit));
        watch_child(started.pid);
        return static_cast<int>(started.pid);
    }

private:
    struct Watched {
        pid_t pid;
        Fd exited;
    };

    // The wake pipe, room for one more child on the list and a running
    // watcher.
    Result<void> ready_to_watch() {
        if (m_wake.read.get() < 0) {
            Pipe pipe = TW_TRY(make_pipe());
            ::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK);
            ::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK);
            m_wake = std::move(pipe);
        }
        try {
            m_watched.reserve(m_watched.size() + 1);
            if (!m_watching) {
                std::thread([this] { watch(); }).detach();
                m_watching = true;
            }
        } catch (const std::exception& e) {
            return fail(std::string("no thread to reap it: ") + e.what());
        }
        return {};
    }

    // After `ready_to_watch`: puts the child on the list and wakes the
    // watcher, so that it polls its notifier too.
    void watch_child(pid_t pid) {
        m_watched.push_back({pid, exit_notifier(pid)});
        const char byte = 0;
        (void)!::write(m_wake.write.get(), &byte, 1);
    }

    bool is_known(pid_t pid) const {
        return std::ranges::find(m_waited, pid) != m_waited.end() ||
               std::ranges::find(m_watched, pid, &Watched::pid) != m_watched.end();
    }

    // With the host a subreaper, what a child leaves behind when it ends is
    // re-parented to the host, and no one else will reap it. The children
    // started here are known; those started elsewhere in the host (by a
    // toolkit) stay in its process group and session, and are left to
    // whoever waits for them. An orphan stands apart: in the group of the
    // timed run that started it, or in a session of its own. One that stayed
    // in the host's group and session cannot be told apart, and stays a
    // zombie once it ends. Runs with the lock held, whenever a child of the
    // host has been reaped.
    void adopt_orphans() {
        if (!adopts_orphans.load()) return;
        const pid_t group = ::getpgrp();
        const pid_t session = ::getsid(0);
        for (const pid_t pid : children_of(::getpid())) {
            if (is_known(pid)) continue;
            const auto ids = ids_of(pid);
            if (!ids || (ids->group == group && ids->session == session)) continue;
            // Without a watcher it waits for the next search.
            if (!ready_to_watch()) return;
            watch_child(pid);
        }
    }

    void watch() {
        std::vector<pollfd> fds;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (std::erase_if(m_watched, [](const Watched& child) { return reap_if_exited(child.pid); }) > 0)
                adopt_orphans();
            if (m_watched.empty()) {
                m_watching = false;
                return;
            }
            fds.assign(1, pollfd{m_wake.read.get(), POLLIN, 0});
            // A child without an exit notifier is checked every 50 ms
            // instead.
            int wait_ms = -1;
            for (const auto& child : m_watched) {
                if (child.exited.get() >= 0)
                    fds.push_back({child.exited.get(), POLLIN, 0});
                else
                    wait_ms = 50;
            }
            // Only this thread closes the descriptors polled here.
            lock.unlock();
            ::poll(fds.data(), fds.size(), wait_ms);
            char drained[64];
            while (::read(fds[0].fd, drained, sizeof drained) > 0) {
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::vector<pid_t> m_waited;
    std::vector<Watched> m_watched;
    bool m_watching = false;
    // Written to when a child joins, so the watcher polls its notifier too.
    Pipe m_wake;
};

// Ends a child past its time limit with what it started: its process group,
// which whatever it starts joins unless it leaves it, and, where the system
// lists a process's children, every process under it in whatever group or
// session. Returns those, each parent before its children: with the host a
// subreaper, each becomes the host's child once its parent is reaped. A
// process whose parent ended before the limit is not under the child any
// more, and is not reached unless it stayed in the group.
std::vector<pid_t> end_tree(pid_t pid) {
    std::vector<pid_t> tree = stop_tree(pid);
    tree.erase(tree.begin());
    Children::instance().also_waited(tree);
    ::kill(pid, SIGKILL);
    // The zombie of a leader that has just exited still holds the group's id.
    ::kill(-pid, SIGKILL);
    for (const pid_t member : tree) ::kill(member, SIGKILL);
    return tree;
}

struct Drained {
    bool timed_out = false;
    // What `end_tree` ended besides the child.
    std::vector<pid_t> ended;
};

// Reads both pipes until the child exits (or, past the deadline, ends it).
Drained drain(pid_t pid, Fd& out_fd, Fd& err_fd, Capture& out, Capture& err,
              std::optional<SteadyClock::time_point> deadline) {
    Fd exited = exit_notifier(pid);
    // Without an exit notifier the child is checked every few milliseconds.
    const int slice_ms = exited.get() >= 0 ? -1 : 10;
    pollfd fds[3] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
    Capture* sinks[2] = {&out, &err};
    char buffer[65536];
    Drained drained;
    for (;;) {
        int wait_ms = slice_ms;
        if (deadline && !drained.timed_out) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
            if (left <= 0) {
                drained.ended = end_tree(pid);
                drained.timed_out = true;
                wait_ms = slice_ms;
            } else if (wait_ms < 0 || left < wait_ms) {
                wait_ms = static_cast<int>(left);
            }
        }
        const int ready = ::poll(fds, 3, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    fds[i].fd = -1;  // poll ignores negative descriptors
            }
        }
        if ((fds[2].fd >= 0 && fds[2].revents != 0) || (fds[2].fd < 0 && has_exited(pid))) break;
    }
    read_remaining(fds[0].fd, out);
    read_remaining(fds[1].fd, err);
    return drained;
}

// The directories searched when no search path is given, as execvp has them
// (glibc's own value where the system will not say).
std::string default_search_path() {
    const size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}
}  // namespace

std::string absolute_search_path(std::string_view search_path) {
    std::string kept;
    for (;;) {
        const size_t end = std::min(search_path.find(':'), search_path.size());
        if (const std::string_view entry = search_path.substr(0, end); entry.starts_with('/'))
            kept.append(kept.empty() ? "" : ":").append(entry);
        if (end == search_path.size()) break;
        search_path.remove_prefix(end + 1);
    }
    return kept.empty() ? default_search_path() : kept;
}

std::optional<fs::path> find_on_path(const std::string& name, const std::string& search_path) {
    const std::string folders = absolute_search_path(search_path);
    for (std::string_view rest = folders; !rest.empty();) {
        const size_t end = std::min(rest.find(':'), rest.size());
        const fs::path candidate = fs::path(rest.substr(0, end)) / name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const ProcessOptions& options) {
    Children& children = Children::instance();
    Started started = TW_TRY(children.start_waited(options));

    ProcessOutput output;
    std::optional<SteadyClock::time_point> deadline;
    if (options.timeout) deadline = SteadyClock::now() + *options.timeout;
    Capture out{output.out}, err{output.err};
    Drained drained = drain(started.pid, started.out, started.err, out, err, deadline);
    output.timed_out = drained.timed_out;
    out.finish();
    err.finish();
    // Without a status nothing is known of how the child ended: with SIGCHLD
    // ignored the system reaps it before us (ECHILD), and a status of 0 would
    // read as success.
    const auto status = wait_for(started.pid);
    // Each ended process is the host's to reap once its parent is reaped
    // (with the host a subreaper; else the system's), so in this order none
    // is left behind, not even as a zombie.
    for (const pid_t member : drained.ended) (void)wait_for(member);
    drained.ended.push_back(started.pid);
    children.done_waiting(drained.ended);
    if (!status) return status.error_with("cannot tell how " + options.program + " ended");
    if (WIFEXITED(*status))
        output.exit_code = WEXITSTATUS(*status);
    else if (WIFSIGNALED(*status))
        output.signal = WTERMSIG(*status);
    return output;
}

Result<int> spawn_detached(const ProcessOptions& options) { return Children::instance().spawn(options); }

bool become_child_subreaper() {
#if defined(__linux__)
    // Orphans that cannot be found cannot be reaped either: then the system
    // keeps them, as before.
    if (!can_list_children() || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    adopts_orphans.store(true);
    return true;
#else
    return false;
#endif
}

void restore_default_child_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

namespace {

ChildEnd child_end(int status) {
    if (WIFSIGNALED(status)) return ChildEnd{std::nullopt, WTERMSIG(status)};
    return ChildEnd{WEXITSTATUS(status), std::nullopt};
}

}  // namespace

Result<WatchedChild> spawn_watched(const ProcessOptions& options) {
    const Started started = TW_TRY(start(options, Streams::inherit));
    return WatchedChild(started.pid);
}

std::optional<ChildEnd> WatchedChild::ended() {
    if (m_end) return m_end;
    int status = 0;
    pid_t rc = 0;
    do rc = ::waitpid(m_pid, &status, WNOHANG);
    while (rc < 0 && errno == EINTR);
    // ECHILD: reaped by the system while SIGCHLD was ignored; how it ended
    // is lost, but it is gone.
    if (rc == m_pid) m_end = child_end(status);
    else if (rc < 0) m_end = ChildEnd{std::nullopt, std::nullopt};
    return m_end;
}

ChildEnd WatchedChild::end(std::chrono::milliseconds grace) {
    if (auto gone = ended()) return *gone;
    ::kill(m_pid, SIGTERM);
    const auto deadline = SteadyClock::now() + grace;
    while (SteadyClock::now() < deadline) {
        if (auto gone = ended()) return *gone;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    const auto status = wait_for(m_pid);
    m_end = status ? child_end(*status) : ChildEnd{std::nullopt, SIGKILL};
    return *m_end;
}

}  // namespace tw::os
