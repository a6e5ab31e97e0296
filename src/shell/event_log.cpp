/*
 * Stamps a line with the local time, keeps it in the bounded shared log and sends the page the
 * same entry.
 */
#include "shell/event_log.h"

#include "os/platform.h"
#include "shell/app_state.h"
#include "shell/events.h"

namespace tw::shell {

void add_log(desktop::App& app, std::string source, std::string level, std::string message) {
    LogEntry entry{app.state<os::Platform>().clock->local_time_of_day(), std::move(source), std::move(level),
                   std::move(message)};
    if (auto logs = app.state<AppState>().logs.lock()) {
        (*logs)->push_back(entry);
        if ((*logs)->size() > max_log_entries) (*logs)->pop_front();
    }
    // The log's lock ended with the `if` above.
    app.emit(events::log_entry, to_json(entry));
}

}  // namespace tw::shell
