#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/environment.h"

namespace tw::os {

namespace fs = std::filesystem;

// How this system starts a program when the user logs in: an XDG autostart
// entry on free desktops, a LaunchAgent property list on macOS.
enum class LoginItemKind { xdg_autostart, launch_agent };

LoginItemKind native_login_item_kind();

// Every fact about the machine the host runs on, gathered once at start-up.
// Tests build their own value around temporary folders.
struct Platform {
    // HOME when set and not empty, else the user database's entry.
    std::optional<fs::path> home;
    // The per-user configuration directory: Application Support on macOS,
    // $XDG_CONFIG_HOME (when absolute) or ~/.config elsewhere.
    std::optional<fs::path> config_dir;
    // The running executable, symbolic links resolved.
    fs::path executable;
    LoginItemKind login_items = native_login_item_kind();
    fs::path current_dir;
    Environment env;
    std::shared_ptr<const Clock> clock = system_clock();
    // Fixed locations tried before PATH when looking for Node.js and npm.
    std::vector<fs::path> node_candidates;
    std::vector<fs::path> npm_candidates;

    static Platform from_process();
};

// The home directory rule on its own, for callers that hold an environment.
std::optional<fs::path> home_directory(const Environment& env);

std::optional<fs::path> config_directory(const Environment& env, const std::optional<fs::path>& home);

std::vector<fs::path> default_node_candidates();
std::vector<fs::path> default_npm_candidates();

// Runs `fn` on a fresh thread with the given stack size and waits for it.
void run_on_thread_with_stack(size_t stack_bytes, void (*fn)(void*), void* arg);

}  // namespace tw::os
