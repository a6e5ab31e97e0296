#include "os/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/reaped.h"
#include "../support/temp_dir.h"

namespace tw::os {
namespace {

using test::TempDir;
using test::write_script;
using test::write_text;

ProcessOptions shell_script(const fs::path& script) {
    ProcessOptions options;
    options.program = script.string();
    return options;
}

// The named fields of /proc/self/status ("SigIgn", "Threads", ...).
std::map<std::string, std::string> status_fields(const std::string& status) {
    std::map<std::string, std::string> fields;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

int our_thread_count() {
    std::ifstream in("/proc/self/status");
    return std::stoi(status_fields(std::string(std::istreambuf_iterator<char>(in), {}))["Threads"]);
}

// Makes `dir` the current directory for the life of the guard.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : m_before(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(m_before); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path m_before;
};

// Signal dispositions and a mask of the calling thread as a careless parent
// leaves them (nohup ignores SIGHUP, a shell's `&` ignores SIGINT and
// SIGQUIT), restored when the guard ends.
class CarelessSignals {
public:
    CarelessSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (size_t i = 0; i < std::size(kIgnored); ++i) ::sigaction(kIgnored[i], &ignore, &m_saved[i]);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &block, &m_saved_mask);
    }
    ~CarelessSignals() {
        ::pthread_sigmask(SIG_SETMASK, &m_saved_mask, nullptr);
        for (size_t i = 0; i < std::size(kIgnored); ++i) ::sigaction(kIgnored[i], &m_saved[i], nullptr);
    }
    CarelessSignals(const CarelessSignals&) = delete;
    CarelessSignals& operator=(const CarelessSignals&) = delete;

private:
    static constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR2};
    struct sigaction m_saved[std::size(kIgnored)] {};
    sigset_t m_saved_mask{};
};

TEST(RunProcess, DrainsMegabytesOnBothStreamsWithoutStalling) {
    TempDir dir;
    // Error output first: a reader that waited for standard output to end
    // would leave the child blocked on a full error pipe.
    write_script(dir / "noisy", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                                "head -c 5000000 /dev/zero | tr '\\0' o\nexit 0\n");
    auto result = run_process(shell_script(dir / "noisy"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->out.size(), 5000000u);
    EXPECT_EQ(result->err.size(), 3000000u);
    EXPECT_EQ(result->out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(result->err.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, ReportsExitStatusAndSignal) {
    TempDir dir;
    write_script(dir / "three", "#!/bin/sh\necho out; echo err >&2; exit 3\n");
    write_script(dir / "killed", "#!/bin/sh\nkill -TERM $$\nsleep 5\n");

    auto three = run_process(shell_script(dir / "three"));
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three->exit_code, 3);
    EXPECT_FALSE(three->signal);
    EXPECT_FALSE(three->success());
    EXPECT_EQ(three->out, "out\n");
    EXPECT_EQ(three->err, "err\n");

    auto killed = run_process(shell_script(dir / "killed"));
    ASSERT_TRUE(killed.ok());
    EXPECT_FALSE(killed->exit_code);
    EXPECT_EQ(killed->signal, SIGTERM);
}

TEST(RunProcess, MissingProgramIsAnErrorNamingIt) {
    ProcessOptions options;
    options.program = "/nonexistent/tidewharf-no-such-program";
    auto by_path = run_process(options);
    ASSERT_FALSE(by_path.ok());
    EXPECT_NE(by_path.error().find("/nonexistent/tidewharf-no-such-program"), std::string::npos);

    TempDir empty;
    options.program = "launchctl";
    options.search_path = empty.path().string();
    auto by_name = run_process(options);
    ASSERT_FALSE(by_name.ok());
    EXPECT_NE(by_name.error().find("launchctl"), std::string::npos);
}

TEST(RunProcess, PassesArgumentsDirectoryEnvironmentAndEmptyInput) {
    TempDir dir;
    fs::create_directories(dir / "work");
    // `cat` would hang on an inherited terminal; with /dev/null it ends at once.
    write_script(dir / "show", "#!/bin/sh\npwd; echo \"$FOO\"; printf '[%s]' \"$@\"; echo; cat\n");
    auto options = shell_script(dir / "show");
    options.args = {"a b", "$HOME", "; rm -rf /"};
    options.working_dir = dir / "work";
    Environment env;
    env.set("FOO", "bar baz");
    options.env = env;

    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, fs::canonical(dir / "work").string() + "\nbar baz\n[a b][$HOME][; rm -rf /]\n");
}

TEST(RunProcess, LooksUpBareNamesOnTheGivenSearchPath) {
    TempDir dir;
    write_text(dir / "first" / "tool", "not executable");
    write_script(dir / "second" / "tool", "#!/bin/sh\necho second\n");
    ProcessOptions options;
    options.program = "tool";
    options.search_path = (dir / "missing").string() + ":" + (dir / "first").string() + ":" + (dir / "second").string();
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, "second\n");
}

TEST(RunProcess, BareNamesAreNeverLookedUpInTheCurrentDirectory) {
    TempDir dir;
    const fs::path marker = dir / "ran";
    write_script(dir / "tidewharf-probe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    InDirectory cwd(dir.path());
    // An unset or empty PATH reaches us as an empty search path; an empty
    // entry anywhere in the list is skipped, never taken as ".".
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    // Nor is a relative entry looked up under it: checking a file there
    // says nothing of what a child with a working directory of its own
    // would run.
    write_script(dir / "rel" / "tidewharf-probe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    for (const std::string& search_path : {std::string(), std::string(":"), ":" + a, a + ":", a + "::" + b,
                                           std::string("rel"), "rel:" + a, a + ":./rel", std::string(".")}) {
        SCOPED_TRACE("search path \"" + search_path + "\"");
        EXPECT_FALSE(find_on_path("tidewharf-probe", search_path));
        ProcessOptions options;
        options.program = "tidewharf-probe";
        options.search_path = search_path;
        auto captured = run_process(options);
        ASSERT_FALSE(captured.ok());
        EXPECT_NE(captured.error().find("tidewharf-probe"), std::string::npos);
        EXPECT_FALSE(spawn_detached(options).ok());
        EXPECT_FALSE(fs::exists(marker));
    }
}

// What a child is given as PATH: only absolute folders, so that neither it
// nor what it runs looks a name up in whatever its working directory is.
TEST(RunProcess, ChildsPathHoldsNoEmptyOrRelativeEntry) {
    // Not a shell script: a shell sets a PATH of its own when it has none.
    const auto printenv = find_on_path("printenv", "");
    ASSERT_TRUE(printenv);
    ProcessOptions options;
    options.program = printenv->string();
    options.args = {"PATH"};
    const std::string system_default = absolute_search_path("");
    ASSERT_TRUE(system_default.starts_with('/')) << system_default;
    struct Case {
        std::optional<std::string> given;
        std::string seen;
    };
    const Case cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin\n"},
        {"/usr/bin::/bin:", "/usr/bin:/bin\n"},
        {":.:rel/bin:/opt/x y/bin:./bin:..", "/opt/x y/bin\n"},
        {"", system_default + "\n"},
        {":", system_default + "\n"},
        {".local/bin:.bun/bin:", system_default + "\n"},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH " + c.given.value_or("unset"));
        options.env = Environment();
        if (c.given) options.env->set("PATH", *c.given);
        auto result = run_process(options);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->out, c.seen);
    }

    // A child without an environment of its own gets ours, with the same
    // PATH rule.
    options.env.reset();
    const char* ours = std::getenv("PATH");
    const std::string saved = ours ? ours : "";
    ::setenv("PATH", "/usr/bin::bin", 1);
    auto inherited = run_process(options);
    if (ours)
        ::setenv("PATH", saved.c_str(), 1);
    else
        ::unsetenv("PATH");
    ASSERT_TRUE(inherited.ok()) << inherited.error();
    EXPECT_EQ(inherited->out, "/usr/bin\n");
}

TEST(RunProcess, WithoutASearchPathTheSystemDefaultIsSearched) {
    TempDir dir;
    InDirectory cwd(dir.path());
    const auto sh = find_on_path("sh", "");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(sh->is_absolute());

    ProcessOptions options;
    options.program = "cat";
    options.args = {"/proc/self/status"};
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success());
    EXPECT_EQ(status_fields(result->out)["Name"], "cat");
}

TEST(RunProcess, ChildStartsWithDefaultSignalsAndNothingBlocked) {
    TempDir dir;
    // Whatever the parent ignores or blocks, a captured run and a detached
    // child both start clean.
    CarelessSignals careless;
    ProcessOptions options;
    options.program = "/bin/cat";
    options.args = {"/proc/self/status"};
    auto captured = run_process(options);
    ASSERT_TRUE(captured.ok()) << captured.error();

    options.program = "/bin/cp";
    options.args = {"/proc/self/status", (dir / "status").string()};
    auto detached = spawn_detached(options);
    ASSERT_TRUE(detached.ok()) << detached.error();
    ASSERT_TRUE(test::reaped_soon(*detached));

    // glibc keeps the signals between 31 and SIGRTMIN for itself; no one
    // else can set them, and its posix_spawn leaves them ignored.
    uint64_t settable = 0;
    for (int sig = 1; sig <= 64; ++sig)
        if (sig <= 31 || sig >= SIGRTMIN) settable |= uint64_t{1} << (sig - 1);
    for (const std::string& status : {captured->out, test::read_text(dir / "status")}) {
        auto fields = status_fields(status);
        ASSERT_TRUE(fields.contains("SigIgn") && fields.contains("SigBlk")) << status;
        EXPECT_EQ(std::stoull(fields["SigIgn"], nullptr, 16) & settable, 0u) << fields["SigIgn"];
        EXPECT_EQ(std::stoull(fields["SigBlk"], nullptr, 16), 0u) << fields["SigBlk"];
    }
}

TEST(RunProcess, ChildInheritsNoDescriptorsBeyondTheStandardThree) {
    TempDir dir;
    const int leaky = ::open((dir / "leaky").c_str(), O_CREAT | O_WRONLY, 0600);  // no close-on-exec
    ASSERT_GE(leaky, 3);
    write_script(dir / "probe", "#!/bin/bash\nif [ -e /proc/self/fd/" + std::to_string(leaky) +
                                    " ]; then echo leaked; else echo closed; fi\n");
    auto result = run_process(shell_script(dir / "probe"));
    ::close(leaky);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, "closed\n");
}

TEST(RunProcess, EndsWhenTheChildExitsThoughItsDaemonKeepsThePipes) {
    TempDir dir;
    // The daemon inherits both pipes and outlives the child by far; the
    // child's own output must still arrive in full.
    write_script(dir / "starter", "#!/bin/sh\nsleep 10 &\necho started; echo warned >&2\nexit 4\n");
    const auto began = std::chrono::steady_clock::now();
    auto result = run_process(shell_script(dir / "starter"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_EQ(result->exit_code, 4);
    EXPECT_EQ(result->out, "started\n");
    EXPECT_EQ(result->err, "warned\n");
    EXPECT_FALSE(result->timed_out);
}

TEST(RunProcess, ChildPastItsTimeLimitIsKilledAndReported) {
    TempDir dir;
    write_script(dir / "hangs", "#!/bin/sh\necho before\nexec sleep 30\n");
    auto options = shell_script(dir / "hangs");
    options.timeout = std::chrono::milliseconds(300);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->signal, SIGKILL);
    EXPECT_FALSE(result->exit_code);
    EXPECT_EQ(result->out, "before\n");

    options.timeout = std::chrono::milliseconds(30000);
    write_script(dir / "quick", "#!/bin/sh\nexit 0\n");
    options.program = (dir / "quick").string();
    auto quick = run_process(options);
    ASSERT_TRUE(quick.ok());
    EXPECT_FALSE(quick->timed_out);
    EXPECT_TRUE(quick->success());
}

// Whether process `pid` has ended: gone, or a zombie that its new parent
// has not reaped yet.
bool has_ended(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

bool ended_soon(int pid) {
    for (int i = 0; i < 500; ++i) {
        if (has_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process id a script wrote to `file`, once it is there.
int read_pid(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::stoi(test::read_text(file));
}

TEST(RunProcess, TimeLimitEndsEverythingTheChildStarted) {
    TempDir dir;
    // The grandchild stands for an install script that npm started.
    const std::string pid_file = (dir / "grandchild").string();
    write_script(dir / "installer", "#!/bin/sh\n/bin/sleep 30 &\necho $! > '" + pid_file + ".tmp'\nmv '" +
                                        pid_file + ".tmp' '" + pid_file + "'\nwait\n");
    auto options = shell_script(dir / "installer");
    options.timeout = std::chrono::milliseconds(500);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->timed_out);
    const int grandchild = read_pid(pid_file);
    EXPECT_TRUE(ended_soon(grandchild)) << grandchild;
    ::kill(grandchild, SIGKILL);
}

TEST(RunProcess, ChildThatEndsInTimeLeavesWhatItStartedRunning) {
    TempDir dir;
    // As the bridge's `start` leaves its daemon behind.
    write_script(dir / "starter", "#!/bin/sh\n/bin/sleep 30 &\necho $! > '" + (dir / "daemon").string() + "'\n");
    auto options = shell_script(dir / "starter");
    options.timeout = std::chrono::milliseconds(30000);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success());
    const int daemon = read_pid(dir / "daemon");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(has_ended(daemon));
    ::kill(daemon, SIGKILL);
}

// Whether process `pid` is gone for good: not even a zombie is left.
bool is_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The parent of process `pid`, from /proc/PID/stat.
int parent_of(int pid) {
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    int parent = 0;
    fields >> state >> parent;
    return parent;
}

// A fake child in `dir`: runs `start`, which leaves processes behind and
// writes those to check to "$dir/pids" (one id a line) once all is in
// place, then goes on with `then`. Beside it, two such processes: `sleeper`
// runs on until killed, `orphan` until a line comes through the FIFO `go`;
// each notes its own id.
ProcessOptions child_leaving_behind(const fs::path& dir, const std::string& start, const std::string& then) {
    const std::string note = "#!/bin/sh\necho $$ > \"$dir/p\"\nmv \"$dir/p\" \"$dir/pids\"\n";
    write_script(dir / "sleeper", note + "exec sleep 30\n");
    write_script(dir / "orphan", note + "read line < \"$dir/go\"\n");
    if (!fs::exists(dir / "go")) ::mkfifo((dir / "go").c_str(), 0600);
    write_script(dir / "child", "#!/bin/sh\nexport dir='" + dir.string() + "'\n" + start +
                                    "\nwhile [ ! -e \"$dir/pids\" ]; do sleep 0.01; done\n" + then + "\n");
    return shell_script(dir / "child");
}

std::vector<int> read_pids(const fs::path& file) {
    std::vector<int> pids;
    std::istringstream in(test::read_text(file));
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

struct LeftBehindCase {
    const char* name;
    const char* start;  // see `child_leaving_behind`
};

void PrintTo(const LeftBehindCase& c, std::ostream* os) { *os << c.name; }

class TimeLimitSubreaper : public ::testing::TestWithParam<LeftBehindCase> {};

// A process that starts a session of its own leaves the child's process
// group, which a group kill alone would not reach.
TEST_P(TimeLimitSubreaper, EndsAndReapsWhatTheChildStartedInASessionOfItsOwn) {
    ASSERT_TRUE(become_child_subreaper());
    TempDir dir;
    auto options = child_leaving_behind(dir.path(), GetParam().start, "exec sleep 30");
    options.timeout = std::chrono::milliseconds(1000);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->timed_out);

    const std::vector<int> pids = read_pids(dir / "pids");
    ASSERT_FALSE(pids.empty());
    for (const int pid : pids) {
        EXPECT_TRUE(is_gone(pid)) << pid << " outlived the time limit, or is left a zombie";
        ::kill(pid, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLimitSubreaper,
    ::testing::Values(LeftBehindCase{"a grandchild that called setsid", R"(setsid "$dir/sleeper" &)"},
                      LeftBehindCase{"such a grandchild and the process it started",
                                     R"(setsid sh -c 'sleep 30 & echo $$ $! > "$dir/p"; mv "$dir/p" "$dir/pids"; wait' &)"}));

class OrphansReaped : public ::testing::TestWithParam<LeftBehindCase> {};

// What a child that ends in time leaves behind in a session of its own runs
// on as the host's child, and is reaped when it ends, not left a zombie.
TEST_P(OrphansReaped, WhenTheyEnd) {
    ASSERT_TRUE(become_child_subreaper());
    TempDir dir;
    auto options = child_leaving_behind(dir.path(), GetParam().start, "exit 0");
    options.timeout = std::chrono::milliseconds(30000);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->success()) << result->err;

    const std::vector<int> pids = read_pids(dir / "pids");
    ASSERT_EQ(pids.size(), 1u);
    const int orphan = pids.front();
    EXPECT_EQ(parent_of(orphan), ::getpid());
    std::ofstream(dir / "go") << "go\n";
    EXPECT_TRUE(test::reaped_soon(orphan)) << orphan << " is left a zombie";
    ::kill(orphan, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrphansReaped,
    ::testing::Values(LeftBehindCase{"a grandchild", R"(setsid "$dir/orphan" &)"},
                      LeftBehindCase{"a great-grandchild whose parent ended first",
                                     R"(sh -c 'setsid "$dir/orphan" &')"}));

// The search for orphans leaves alone a child that someone else in the host
// started and will wait for (GLib's, WebKit's): it stays in the host's
// process group and session.
TEST(OrphansReaped, NotAChildTheHostWaitsForElsewhere) {
    ASSERT_TRUE(become_child_subreaper());
    char sh[] = "/bin/sh", dash_c[] = "-c", exit_7[] = "exit 7";
    char* argv[] = {sh, dash_c, exit_7, nullptr};
    pid_t other = 0;
    ASSERT_EQ(::posix_spawn(&other, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

    // Each run's end searches for orphans, and what is found is reaped by
    // the thread that reaps detached children, at the latest along with
    // the next such child.
    ProcessOptions options;
    options.program = "/bin/true";
    options.timeout = std::chrono::milliseconds(30000);
    ASSERT_TRUE(run_process(options).ok());
    const auto detached = spawn_detached(options);
    ASSERT_TRUE(detached.ok()) << detached.error();
    ASSERT_TRUE(test::reaped_soon(*detached));

    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other) << "reaped by someone else";
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(RunProcess, EachStreamKeepsSixteenMebibytesAndNotesTheRest) {
    TempDir dir;
    write_script(dir / "flood", "#!/bin/sh\nhead -c 16777316 /dev/zero | tr '\\0' o\n"
                                "head -c 16777216 /dev/zero | tr '\\0' e >&2\nexit 0\n");
    auto result = run_process(shell_script(dir / "flood"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success());
    ASSERT_GE(result->out.size(), max_captured_bytes);
    EXPECT_EQ(result->out.find_first_not_of('o'), max_captured_bytes);
    EXPECT_EQ(result->out.substr(max_captured_bytes), "\n[100 more bytes of output dropped past 16 MiB]\n");
    // Exactly the limit is kept whole, without a note.
    EXPECT_EQ(result->err.size(), max_captured_bytes);
    EXPECT_EQ(result->err.find_first_not_of('e'), std::string::npos);
}

// SIGCHLD ignored, restored when the guard ends.
class ChildSignalIgnored {
public:
    ChildSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ignore, &m_saved);
    }
    ~ChildSignalIgnored() { ::sigaction(SIGCHLD, &m_saved, nullptr); }
    ChildSignalIgnored(const ChildSignalIgnored&) = delete;
    ChildSignalIgnored& operator=(const ChildSignalIgnored&) = delete;

private:
    struct sigaction m_saved {};
};

TEST(RunProcess, AnEndThatCannotBeLearnedIsAnErrorNotSuccess) {
    TempDir dir;
    write_script(dir / "fails", "#!/bin/sh\necho broken >&2\nexit 1\n");
    ChildSignalIgnored ignored;
    // The system reaps the child before us; its exit status is lost.
    auto lost = run_process(shell_script(dir / "fails"));
    ASSERT_FALSE(lost.ok());
    EXPECT_NE(lost.error().find((dir / "fails").string()), std::string::npos) << lost.error();

    restore_default_child_signal();
    auto known = run_process(shell_script(dir / "fails"));
    ASSERT_TRUE(known.ok()) << known.error();
    EXPECT_EQ(known->exit_code, 1);
    EXPECT_EQ(known->err, "broken\n");
}

TEST(SpawnDetached, ChildIsReapedWithoutAWait) {
    TempDir dir;
    write_script(dir / "quick", "#!/bin/sh\nexit 0\n");
    auto pid = spawn_detached(shell_script(dir / "quick"));
    ASSERT_TRUE(pid.ok()) << pid.error();

    EXPECT_TRUE(test::reaped_soon(*pid));
}

TEST(SpawnDetached, ManyChildrenAreReapedWithoutAThreadEach) {
    // ThreadSanitizer starts a helper thread along with the first of ours;
    // let it start before counting.
    std::thread([] {}).join();
    const int threads_before = our_thread_count();
    ProcessOptions options;
    options.program = "/bin/sleep";
    options.args = {"0.3"};
    std::vector<int> pids;
    for (int i = 0; i < 40; ++i) {
        auto pid = spawn_detached(options);
        ASSERT_TRUE(pid.ok()) << pid.error();
        pids.push_back(*pid);
    }
    // All forty still run: one watcher at most has been added for them.
    EXPECT_LE(our_thread_count(), threads_before + 1);
    for (int pid : pids) EXPECT_TRUE(test::reaped_soon(pid)) << pid;

    // With nothing left to watch the watcher ends.
    bool back = false;
    for (int i = 0; i < 500 && !back; ++i) {
        back = our_thread_count() <= threads_before;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(back) << our_thread_count() << " threads, " << threads_before << " before";
}

TEST(SpawnDetached, NoThreadToSpareIsAnErrorValue) {
    // Every new thread now asks for more stack than can be mapped.
    pthread_attr_t saved;
    ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, size_t{1} << 46);
    ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);

    ProcessOptions options;
    options.program = "/bin/true";
    std::optional<Result<int>> started;
    EXPECT_NO_THROW(started.emplace(spawn_detached(options)));
    ::pthread_setattr_default_np(&saved);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&saved);

    ASSERT_TRUE(started);
    // Under ctest each test has a process of its own, so no watcher is left
    // over from an earlier one and the child is refused.
    if (started->ok())
        EXPECT_TRUE(test::reaped_soon(**started));
    else
        EXPECT_NE(started->error().find("/bin/true"), std::string::npos);
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    ProcessOptions options;
    options.program = "tidewharf-no-such-notifier";
    options.search_path = "/nonexistent";
    EXPECT_FALSE(spawn_detached(options).ok());
}

}  // namespace
}  // namespace tw::os
