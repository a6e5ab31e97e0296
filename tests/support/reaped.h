#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tw::test {

// True once process `pid` is gone within about five seconds. A zombie still
// answers signal 0, so only a reaped child counts.
inline bool reaped_soon(int pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace tw::test
