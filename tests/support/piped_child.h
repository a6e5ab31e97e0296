#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace tw::test {

// A helper program that another process's test acts on in the middle of its
// work. The helper says where it is with a line on its standard output and
// waits there for its standard input to close (`pause_until_input_closes`);
// the test reads that line, acts, and lets it go on with `finish`. Reads
// block rather than poll: a helper that dies ends its output, so nothing
// waits for a line that cannot come. Started with posix_spawn and nothing
// more, so that it inherits every descriptor not marked close-on-exec, as
// any child of the host's libraries would.
class PipedChild {
public:
    PipedChild(const std::string& program, const std::vector<std::string>& args) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            die(std::string("cannot make pipes: ") + std::strerror(errno));
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const int spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (spawned != 0) die("cannot start " + program + ": " + std::strerror(spawned));
    }
    ~PipedChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            finish();
        }
        ::close(m_output);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // The helper's next line, without its newline; empty once its output
    // has ended.
    std::string read_line() {
        std::string line;
        char ch = 0;
        while (true) {
            const ssize_t n = ::read(m_output, &ch, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || ch == '\n') return line;
            line += ch;
        }
    }

    // Closes the helper's input and waits for it to end: its exit code, or
    // 128 and the signal that ended it.
    int finish() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
        if (m_pid <= 0) return m_status;
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

private:
    [[noreturn]] static void die(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }

    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    int m_status = -1;
};

// The helper's side: says `where` on a line of its own and waits until its
// standard input closes.
inline void pause_until_input_closes(const std::string& where) {
    std::cout << where << std::endl;
    for (std::string ignored; std::getline(std::cin, ignored);) {
    }
}

}  // namespace tw::test
