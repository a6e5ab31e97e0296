#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw::desktop {

// A folder to watch, and the files in it that count.
struct FolderWatchSpec {
    std::filesystem::path folder;
    std::vector<std::string> names;
};

// Alive while a watch runs: the watch ends when it goes.
class Watching {
public:
    Watching() = default;
    virtual ~Watching() = default;
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

}  // namespace tw::desktop
