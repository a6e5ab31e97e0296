#pragma once

#include <chrono>
#include <thread>

namespace tw::test {

// Whether `done` holds within `limit`, asked every 10 ms and once more at
// the end. The limits are generous: the sanitizer builds may share the cores.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace tw::test
