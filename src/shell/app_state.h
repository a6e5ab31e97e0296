#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "shell/fifo_mutex.h"
#include "shell/guarded.h"
#include "shell/log_entry.h"

namespace tw::shell {

// The one shared record. Each field has its own lock; a routine holds one at
// a time, except that the relay URL update logs while it holds `config`, so
// the order is always `config` before `logs`.
struct AppState {
    explicit AppState(config::AppConfig loaded) : config(std::move(loaded)) {}

    Guarded<std::deque<LogEntry>> logs;
    Guarded<config::AppConfig> config;
    Guarded<std::string> current_relay_url;
    // The bridge folder of the last start this host ran, kept until a stop
    // succeeds: a stop must run the bridge that is running, even after the
    // configured folder changed. Empty in a new run of the host; the stop
    // then runs the configured folder.
    Guarded<std::optional<std::filesystem::path>> started_bridge_dir;
    // Whether the user means the bridge to run (see bridge_supervisor.h):
    // set by a start from the page or the tray, cleared by a stop from them.
    Guarded<bool> bridge_meant_to_run;

    // Held for the whole of a bridge start, stop or restart, so that
    // requests from the tray and the page run one after the other, in the
    // order they came, instead of interleaving their bridge commands. Status
    // reads never take it.
    FifoMutex service_work;
};

}  // namespace tw::shell
