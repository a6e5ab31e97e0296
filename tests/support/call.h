/*
 * Turns the app's callback-style command dispatch into a blocking call that returns the result.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/app.h"
#include "os/json.h"
#include "os/result.h"

namespace tw::test {

// Calls a command and waits for its answer.
inline Result<Json> call(desktop::App& app, const std::string& name, const Json& args = Json::object()) {
    std::optional<Result<Json>> answer;
    std::mutex mutex;
    std::condition_variable done;
    app.commands().invoke(name, args, [&](Result<Json> result) {
        std::lock_guard lock(mutex);
        answer.emplace(std::move(result));
        // Notifying under the lock keeps the waiter from returning and destroying `done` mid-call.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate catches an answer given before the wait; there is no time limit.
    done.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

}  // namespace tw::test
