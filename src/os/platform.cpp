/*
 * Gathers facts about the process and its user into one value. The environment is read first, the
 * home folder is worked out from it, and the configuration folder from both, so that order
 * matters. A home that cannot be found is an empty optional, not an error.
 */
#include "os/platform.h"

#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <system_error>

namespace tw::os {

std::optional<fs::path> home_directory(const Environment& env) {
    if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home);

    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size. The entry's
    // strings point into this buffer, so the folder is copied into a path before returning.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> config_directory(const Environment& env, const std::optional<fs::path>& home) {
#if defined(__APPLE__)  // the host's own platform keeps settings in Application Support
    (void)env;
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support";
#else
    // An empty or relative value, such as "conf", is passed over for the folder under `home`.
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (!home) return std::nullopt;
    return *home / ".config";
#endif
}

LoginItemKind native_login_item_kind() {
#if defined(__APPLE__)  // launchd starts the user's agents at login
    return LoginItemKind::launch_agent;
#else
    return LoginItemKind::xdg_autostart;
#endif
}

std::vector<fs::path> default_node_candidates() {
    return {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
}

std::vector<fs::path> default_npm_candidates() {
    return {"/opt/homebrew/bin/npm", "/usr/local/bin/npm", "/usr/bin/npm"};
}

Platform Platform::from_process() {
    Platform p;
    p.env = Environment::from_process();
    p.home = home_directory(p.env);
    p.config_dir = config_directory(p.env, p.home);

    // With an error code passed in, a failed lookup leaves an empty path instead of throwing.
    std::error_code ec;
    p.executable = fs::read_symlink("/proc/self/exe", ec);
    p.current_dir = fs::current_path(ec);
    p.node_candidates = default_node_candidates();
    p.npm_candidates = default_npm_candidates();
    return p;
}

void run_on_thread_with_stack(size_t stack_bytes, void (*fn)(void*), void* arg) {
    struct Call {
        void (*fn)(void*);
        void* arg;
    } call{fn, arg};
    // pthread_create wants a function that returns a pointer, so this adapts `fn`. `call` lives in
    // this stack frame, which the join below keeps alive until the thread is done.
    const auto trampoline = [](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        c->fn(c->arg);
        return nullptr;
    };

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size below the system's minimum would be rejected and leave the default in place, so it is
    // raised first.
    pthread_attr_setstacksize(&attr, stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : stack_bytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, trampoline, &call) == 0;
    pthread_attr_destroy(&attr);
    if (started)
        pthread_join(thread, nullptr);
    else
        fn(arg);  // no thread to be had: the work still has to happen
}

}  // namespace tw::os
