#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::test {

namespace fs = std::filesystem;

// The development relay (dev/components/relay/server.js) run by Node.js on
// a free loopback port for as long as this object lives. `url` is empty
// when it did not start within ten seconds.
class StandInRelay {
public:
    StandInRelay(const fs::path& node, const fs::path& server_js) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Not the test's own stream: a relay that outlived a crashed test
        // would hold CTest's pipe open, and CTest would wait for it forever.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{node.string(), server_js.string(), "--host", "127.0.0.1", "--port", "0"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, node.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (m_pid > 0) m_url = first_line(out[0]);
        // It prints nothing after its URL.
        ::close(out[0]);
    }
    ~StandInRelay() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    StandInRelay(const StandInRelay&) = delete;
    StandInRelay& operator=(const StandInRelay&) = delete;

    const std::string& url() const { return m_url; }

private:
    static std::string first_line(int fd) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
            char c;
            if (::read(fd, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
    }

    pid_t m_pid = -1;
    std::string m_url;
};

}  // namespace tw::test
