#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "../support/temp_dir.h"
#include "os/json.h"
#include "os/process.h"
#include "updates/updater.h"

namespace tw::test {

inline const char* release_tool = TW_RELEASE_TOOL;

// Where the fixtures' programs and their interpreters are found: the
// system's, before whatever the tester's PATH puts first (a Python version
// manager's shim costs 1.5 s and half a second of CPU a run).
inline constexpr const char* system_path = "/usr/bin:/bin:/usr/local/bin";

// This process's environment with PATH set to `system_path`.
inline os::Environment system_path_environment() {
    auto env = os::Environment::from_process();
    env.set("PATH", system_path);
    return env;
}

// Runs a program; aborts the test binary when it cannot or fails, since a
// broken fixture makes every later check meaningless.
inline std::string run_ok(std::string program, std::vector<std::string> args) {
    os::ProcessOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.search_path = system_path;
    options.env = system_path_environment();
    auto out = os::run_process(options);
    if (!out || !out->success()) {
        std::fprintf(stderr, "fixture command %s failed: %s\n", options.program.c_str(),
                     out ? out->err.c_str() : out.error().c_str());
        std::abort();
    }
    return out->out;
}

inline std::string tool(std::vector<std::string> args) { return run_ok(release_tool, std::move(args)); }

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A fake application: an executable script that prints its version and,
// started by an update's restart, confirms that it is up; and its bundled/
// folder.
inline void make_app(const fs::path& folder, const std::string& version) {
    write_script(folder / "tidewharf-host", "#!/bin/sh\necho \"tidewharf-host " + version +
                                                " $*\"\n[ -z \"$TW_UPDATE_CONFIRM\" ] || : > \"$TW_UPDATE_CONFIRM\"\n");
    write_text(folder / "bundled" / "version.txt", version);
}

// Everything in `folder`, path and contents, for comparing before and after.
inline std::vector<std::string> snapshot(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = entry.path().lexically_relative(folder).string();
        if (entry.is_regular_file()) line += "=" + read_text(entry.path());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The lock file an install takes beside the application folder "Tidewharf"
// (os::FolderLock). It stays there whatever the install's outcome.
inline const std::string install_lock = ".Tidewharf.lock";

// `snapshot` of the folder that holds the application folder, the lock file
// left out: what a failed install must leave as it was.
inline std::vector<std::string> snapshot_but_the_lock(const fs::path& folder) {
    std::vector<std::string> out = snapshot(folder);
    std::erase(out, install_lock + "=");
    return out;
}

// The throwaway CA and the key pairs, made once per test binary.
struct Keys {
    TempDir dir;
    std::string pubkey;        // TW_UPDATE_PUBKEY form of the trusted key
    fs::path secret_key;       // its secret key
    fs::path other_secret_key; // a key the updater does not trust
    fs::path ca, cert, key;

    static const Keys& get() {
        static const Keys keys;
        return keys;
    }

private:
    Keys() {
        std::string printed = tool({"keygen", "--dir", (dir / "trusted").string()});
        pubkey = printed.substr(0, printed.find('\n'));
        secret_key = dir / "trusted" / "minisign.key";
        tool({"keygen", "--dir", (dir / "other").string()});
        other_secret_key = dir / "other" / "minisign.key";
        tool({"ca", "--dir", (dir / "ca").string()});
        ca = dir / "ca" / "ca.pem";
        cert = dir / "ca" / "server.pem";
        key = dir / "ca" / "server.key";
    }
};

// A server on a free loopback port that writes the port to the file named
// by its last argument once it listens; stopped at the end. Its output goes
// to a file of its own, never to the test's: a server that outlived a
// crashed test would otherwise hold CTest's pipe open, and CTest waits for
// that pipe to close however long it takes.
class PortFileServer {
public:
    PortFileServer(const fs::path& program, std::vector<std::string> args) {
        const fs::path port_file = m_dir / "port";
        const fs::path log_file = m_dir / "server.log";
        args.push_back(port_file.string());
        std::vector<char*> argv;
        std::string name = program.string();
        argv.push_back(name.data());
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = system_path_environment().to_entries();
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = ::posix_spawn(&m_pid, name.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", name.c_str(), std::strerror(spawned));
            std::abort();
        }
        // Waits for the server to listen; not a measurement.
        for (int i = 0; i < 1000 && !fs::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(port_file)) {
            stop();
            std::fprintf(stderr, "%s did not listen within 10 s; it wrote:\n%s\n", name.c_str(),
                         read_text(log_file).c_str());
            std::abort();
        }
        m_port = std::stoi(read_text(port_file));
    }
    ~PortFileServer() { stop(); }
    PortFileServer(const PortFileServer&) = delete;
    PortFileServer& operator=(const PortFileServer&) = delete;

    int port() const { return m_port; }

private:
    void stop() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    TempDir m_dir;
    pid_t m_pid = 0;
    int m_port = 0;
};

// The release tool's server on a free loopback port, stopped at the end;
// with `access_log`, the path of every request answered goes there as a line.
class FeedServer {
public:
    FeedServer(const fs::path& root, std::vector<std::string> redirects = {}, const fs::path& access_log = {})
        : m_server(release_tool, arguments(root, std::move(redirects), access_log)) {}

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_server.port()) + path;
    }

private:
    static std::vector<std::string> arguments(const fs::path& root, std::vector<std::string> redirects,
                                              const fs::path& access_log) {
        std::vector<std::string> args{"serve", "--dir", root.string(), "--cert", Keys::get().cert.string(),
                                      "--key", Keys::get().key.string()};
        if (!access_log.empty()) {
            args.push_back("--access-log");
            args.push_back(access_log.string());
        }
        for (auto& r : redirects) {
            args.push_back("--redirect");
            args.push_back(std::move(r));
        }
        args.push_back("--port-file");
        return args;
    }

    PortFileServer m_server;
};

// An installed application at version 0.3.0, a release of it at 0.4.0
// made by the release tool, and a server that offers it.
struct ReleaseFixture {
    ReleaseFixture() {
        make_app(installed / "Tidewharf", "0.3.0");
        make_app(dir / "build-0.4.0", "0.4.0");
    }

    fs::path executable() const { return installed / "Tidewharf" / "tidewharf-host"; }
    fs::path app() const { return installed / "Tidewharf"; }

    // Makes the release of `version` from `build`, offered at feed.json;
    // `more` goes to the release tool after the usual arguments.
    void make_release(const std::string& version, const fs::path& build, const fs::path& key = {},
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"make", "--app-dir", build.string(), "--version", version, "--secret-key",
                                         (key.empty() ? Keys::get().secret_key : key).string(), "--base-url",
                                         server.url("/"), "--out", site.string(), "--notes", "Notes of " + version,
                                         "--pub-date", "2025-03-01T09:05:00Z", "--target", updates::build_target()};
        args.insert(args.end(), more.begin(), more.end());
        tool(args);
    }

    Json feed() const { return Json::parse(read_text(site / "feed.json")); }
    void write_feed(const Json& feed) const { write_text(site / "feed.json", feed.dump(2)); }
    Json& entry(Json& feed) const { return feed["platforms"][updates::build_target()]; }
    fs::path package() const {
        return site / ("tidewharf-host-" + feed()["version"].get<std::string>() + "-" + updates::build_target() + ".tar.gz");
    }
    // Replaces the feed's signature with a signature file's text.
    void set_signature(const std::string& minisig_text) {
        Json f = feed();
        entry(f)["signature"] = base64(minisig_text);
        write_feed(f);
    }

    updates::UpdaterSetup setup() const {
        updates::UpdaterSetup s;
        s.settings.endpoints = {server.url("/feed.json")};
        s.settings.pubkey = Keys::get().pubkey;
        s.settings.windows_install_mode = "passive";
        s.environment.current_version = "0.3.0";
        s.environment.target = updates::build_target();
        s.environment.executable = executable();
        s.environment.ca_file = Keys::get().ca;
        return s;
    }

    // Empties the site and puts back the installed 0.3.0 as it was made, so
    // that cases in a row share one fixture and its server.
    void reset() const {
        fs::remove_all(site);
        fs::create_directories(site);
        fs::remove_all(installed);
        make_app(installed / "Tidewharf", "0.3.0");
    }

    // How many requests for `path` the server answered so far.
    size_t requests(const std::string& path = "/feed.json") const {
        std::error_code missing;
        if (!fs::exists(access_log, missing)) return 0;
        std::istringstream log(read_text(access_log));
        size_t count = 0;
        for (std::string line; std::getline(log, line);) count += line == path;
        return count;
    }

    TempDir dir;
    fs::path site = dir / "site";
    fs::path installed = dir / "installed";
    fs::path access_log = dir / "access.log";
    FeedServer server{(fs::create_directories(dir / "site"), dir / "site"),
                      {"/to-http.json=http://127.0.0.1:9/feed.json"},
                      access_log};
};

}  // namespace tw::test
