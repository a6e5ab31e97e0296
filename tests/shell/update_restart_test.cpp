// The restart after an install, through a real hostctl (restart_host, which
// registers a loopback updater): the copy it hands over to reads on from the
// next line of input, and a kill of the waiting copy at any moment leaves a
// whole application that the next start settles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "../support/eventually.h"
#include "../updates/fixtures.h"

extern char** environ;

namespace tw::test {
namespace {

// Where a host's standard error goes: a file, or a pipe that the test reads.
// Every process the host starts inherits the pipe, so it ends once the host
// and all it left running have ended.
enum class Errors { to_file, to_pipe };

// A process with standard input from a file and its output into files.
class HostProcess {
public:
    HostProcess(const fs::path& dir, const std::vector<std::string>& args, const std::string& input,
                Errors errors = Errors::to_file) {
        write_text(dir / "input", input);
        m_out = dir / "out";
        std::vector<std::string> strings{TW_RESTART_HOST};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings = {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin",
                                                "TW_TEST_UPDATER_SETUP=" + (dir / "updater.json").string()};
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        int pipe_ends[2] = {-1, -1};
        if (errors == Errors::to_pipe) {
            EXPECT_EQ(::pipe(pipe_ends), 0) << std::strerror(errno);
            // Only the host gets the pipe, as its standard error.
            for (const int end : pipe_ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (dir / "input").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors == Errors::to_pipe)
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = ::posix_spawn(&m_pid, TW_RESTART_HOST, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << std::strerror(spawned);
        if (errors == Errors::to_pipe) {
            ::close(pipe_ends[1]);
            m_errors_pipe = pipe_ends[0];
        }
    }
    ~HostProcess() {
        if (m_errors_pipe >= 0) ::close(m_errors_pipe);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    int pid() const { return m_pid; }

    // The exit status once it ended within `limit`, -1 otherwise.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whether it has ended, leaving it to `wait` to reap.
    bool ended() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
    }

    // With Errors::to_pipe: reads standard error until `until` holds for
    // what came so far, the pipe's last writer has ended, or `deadline`.
    // Returns whether `until` held.
    template <class Until>
    bool read_errors(Until until, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (until(m_errors)) return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (m_errors_pipe < 0 || left.count() <= 0) return false;
            pollfd readable{m_errors_pipe, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), 10))) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(m_errors_pipe, buffer, sizeof buffer);
            if (got > 0) {
                m_errors.append(buffer, static_cast<size_t>(got));
            } else if (got == 0) {
                ::close(m_errors_pipe);
                m_errors_pipe = -1;
                m_everyone_ended = true;
            }
        }
    }

    // With Errors::to_pipe: whether the host and every process it started
    // ended within `limit`.
    bool everyone_ended(std::chrono::seconds limit) {
        (void)read_errors([&](const std::string&) { return m_everyone_ended; },
                          std::chrono::steady_clock::now() + limit);
        return m_everyone_ended;
    }

    std::vector<Json> lines() const {
        std::vector<Json> out;
        std::istringstream text(read_text(m_out));
        for (std::string line; std::getline(text, line);) out.push_back(Json::parse(line));
        return out;
    }

    const std::string& errors() const { return m_errors; }

private:
    pid_t m_pid = 0;
    fs::path m_out;
    int m_errors_pipe = -1;
    std::string m_errors;
    bool m_everyone_ended = false;
};

// The release fixture with a home, and the updater file restart_host reads.
// The home's configuration has the first run done, so that no start waits
// to show its notice before it ends.
struct RestartFixture : ReleaseFixture {
    RestartFixture() {
        write_text(dir / "home" / ".config" / "tidewharf-host" / "config.json", R"({"setup_completed": true})");
        write_updater(30);
    }

    void write_updater(int confirm_seconds) const {
        const auto s = setup();
        write_text(dir / "updater.json", Json{{"endpoints", s.settings.endpoints},
                                              {"pubkey", s.settings.pubkey},
                                              {"current_version", s.environment.current_version},
                                              {"executable", s.environment.executable.string()},
                                              {"ca_file", s.environment.ca_file.string()},
                                              {"confirm_seconds", confirm_seconds}}
                                             .dump());
    }

    std::vector<std::string> args() const { return {"--executable", executable().string()}; }

    std::vector<std::string> beside() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(installed)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

bool is_reply(const Json& line, const std::string& name, int id) {
    return line.value("reply", "") == name && line.value("id", Json()) == id;
}

TEST(HostctlRestart, TheNewVersionConfirmsAndReadsOnFromTheNextLine) {
    RestartFixture f;
    fs::copy_file(TW_RESTART_HOST, f.dir / "build-0.4.0" / "tidewharf-host", fs::copy_options::overwrite_existing);
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    HostProcess host(f.dir.path(), f.args(),
                     "{\"invoke\":\"install_update\",\"id\":1}\n{\"invoke\":\"get_config\",\"id\":2}\n");
    // The copy we started ends once the new one confirmed; the new one
    // answers the second line and ends at the end of the input.
    EXPECT_EQ(host.wait(), 0) << read_text(f.dir / "err");
    ASSERT_TRUE(eventually([&] {
        const auto lines = host.lines();
        return std::any_of(lines.begin(), lines.end(), [](const Json& l) { return is_reply(l, "get_config", 2); });
    })) << read_text(f.dir / "out");
    EXPECT_EQ(read_text(f.app() / "bundled" / "version.txt"), "0.4.0");

    // Two start-ups, the second after the restart; the old copy never
    // answered the line meant for the new one.
    const auto lines = host.lines();
    const auto restarting = std::find_if(lines.begin(), lines.end(), [](const Json& l) {
        return l.value("event", "") == "log-entry" && l["payload"]["message"] == "Update installed; restarting";
    });
    ASSERT_NE(restarting, lines.end());
    const auto first_tooltip = [](auto from, auto to) {
        return std::find_if(from, to, [](const Json& l) { return l.contains("tray_tooltip"); });
    };
    EXPECT_NE(first_tooltip(lines.begin(), restarting), restarting);
    EXPECT_NE(first_tooltip(restarting, lines.end()), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const Json& l) { return is_reply(l, "get_config", 2); }), 1);
    EXPECT_TRUE(eventually([&] { return f.beside() == std::vector<std::string>{install_lock, "Tidewharf"}; })) << f.beside().size();
}

// The waiting copy is killed at a random moment: before, during or after
// the new version confirms. Whatever the moment, the application folder
// holds one whole version, and the next start leaves nothing beside it.
TEST(HostctlRestart, AKillAtAnyMomentOfTheWaitLeavesAWholeFolderThatTheNextStartSettles) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    RestartFixture f;
    // Says so when it starts, then comes up after a random while, or not at all.
    write_script(f.dir / "build-0.4.0" / "tidewharf-host",
                 "#!/bin/sh\necho 'stand-in started' >&2\n/bin/sleep 0.$(( $$ % 8 ))\n"
                 "[ $(( $$ % 3 )) = 0 ] && exit 3\n: > \"$TW_UPDATE_CONFIRM\"\n");
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    f.write_updater(1);
    const auto old_version = snapshot(f.app());
    const auto new_version = snapshot(f.dir / "build-0.4.0");
    const auto started = [](const std::string& errors) { return errors.find("stand-in started") != std::string::npos; };
    // The new version confirms or ends within 0.7 s of its start, and the
    // waiting copy ends soon after.
    const milliseconds after_start(1000);
    // From the host's start until the new version starts, as last seen; the
    // first round learns it.
    milliseconds until_start(0);
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(f.app());
        make_app(f.app(), "0.3.0");
        const auto began = Clock::now();
        HostProcess host(f.dir.path(), f.args(), "{\"invoke\":\"install_update\",\"id\":1}\n", Errors::to_pipe);
        // A moment of the whole wait, download and install included; one
        // after the new version's start counts from that start, however
        // long the install took this time.
        const milliseconds moment(
            std::uniform_int_distribution<int64_t>(0, (until_start + after_start).count())(random));
        auto kill_at = began + moment;
        if (moment >= until_start) {
            const milliseconds after = moment - until_start;
            ASSERT_TRUE(host.read_errors(started, began + std::chrono::seconds(30)))
                << "round " << round << ": " << host.errors();
            until_start = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
            kill_at = Clock::now() + after;
        }
        // A host that ended by itself has nothing left to be killed.
        while (Clock::now() < kill_at && !host.ended())
            (void)host.read_errors([](const std::string&) { return false; },
                                   std::min(kill_at, Clock::now() + milliseconds(10)));
        ::kill(host.pid(), SIGKILL);
        (void)host.wait();
        // What the host started ends on its own: the new version's script
        // within a second.
        ASSERT_TRUE(host.everyone_ended(std::chrono::seconds(30))) << "round " << round;

        const auto in_place = snapshot(f.app());
        // The new version is the package and the record of what it installed.
        auto without_record = in_place;
        std::erase_if(without_record, [](const std::string& entry) {
            return entry.starts_with(std::string(updates::installed_files_record) + "=");
        });
        EXPECT_TRUE(in_place == old_version || without_record == new_version) << "round " << round;
        HostProcess next(f.dir.path(), f.args(), "");
        EXPECT_EQ(next.wait(), 0) << read_text(f.dir / "err");
        // The lock is there unless the kill came before the install took it.
        auto beside = f.beside();
        std::erase(beside, install_lock);
        EXPECT_EQ(beside, std::vector<std::string>{"Tidewharf"}) << "round " << round;
        EXPECT_EQ(snapshot(f.app()), in_place) << "round " << round;
    }
}

}  // namespace
}  // namespace tw::test
