/*
 * Writes each warning to standard error as one line, under a mutex so that lines from different
 * threads do not mix.
 */
#include "os/dev_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tw::os {

void dev_warning(std::string_view target, std::string_view message) {
    static std::mutex mutex;
    const std::string line = "WARN " + std::string(target) + ": " + std::string(message) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tw::os
