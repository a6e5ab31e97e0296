/*
 * Lets a test start the host, act on it and read back what it emitted. The constructor lays out
 * the folders and points the platform at them; run then builds a new app and passes both to
 * shell::run, with the test's body as the event loop. Files, platform settings and the record
 * outlive a run, while the app does not, so a test can restart the host on the same folders but
 * must clear the record before counting again.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/call.h"
#include "../support/temp_dir.h"
#include "desktop/headless.app.h"
#include "os/platform.h"
#include "shell/run.h"

namespace tw::test {

// The host's start-up on the headless shell in a temporary home, with every
// event and window change recorded.
class ShellHarness {
public:
    ShellHarness() {
        fs::create_directories(dir / "home");
        platform.home = dir / "home";
        platform.config_dir = dir / "home" / ".config";
        platform.current_dir = dir.path();
        // The only folder on PATH starts empty; a program is found there once a test writes one.
        platform.env.set("PATH", (dir / "bin").string());
        fs::create_directories(dir / "bin");
    }

    fs::path config_file() const { return dir / "home" / ".config" / "tidewharf-host" / "config.json"; }

    // Runs start-up, then `body` as the event loop; returns the exit status.
    int run(std::function<void(desktop::HeadlessApp&)> body, shell::RunOptions options = {}) {
        desktop::HeadlessApp app(
            desktop::HeadlessApp::Sink{
                [this](std::string_view event, const Json& payload) {
                    std::lock_guard lock(m_mutex);
                    m_record.emplace_back(std::string(event), payload);
                },
                [this](bool visible, bool focused) {
                    std::lock_guard lock(m_mutex);
                    m_record.emplace_back("window_state", Json{{"visible", visible}, {"focused", focused}});
                },
                {},
                {},
            },
            [&](desktop::HeadlessApp& a) {
                body(a);
                // Lets commands still on the workers finish, so their events are recorded before
                // the run ends.
                a.commands().workers().wait_idle();
                return a.lifecycle().exit_code().value_or(0);
            });
        return shell::run(app, platform, std::move(options));
    }

    // Everything recorded so far, in order: events by name, and
    // "window_state" entries.
    std::vector<std::pair<std::string, Json>> record() {
        std::lock_guard lock(m_mutex);
        return m_record;
    }
    std::vector<Json> events(const std::string& name) {
        std::vector<Json> out;
        // Works on the copy from record(), which takes the lock itself; locking m_mutex here as
        // well would deadlock.
        for (auto& [n, payload] : record())
            if (n == name) out.push_back(payload);
        return out;
    }
    void clear_record() {
        std::lock_guard lock(m_mutex);
        m_record.clear();
    }

    TempDir dir;
    os::Platform platform;

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_record;
};

inline Json window_state(bool visible, bool focused) { return Json{{"visible", visible}, {"focused", focused}}; }

}  // namespace tw::test
