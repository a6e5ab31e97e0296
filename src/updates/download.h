#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "os/result.h"

namespace tw::updates {

struct FetchLimits {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{300'000};
    uint64_t max_bytes = uint64_t{512} << 20;
};

struct FetchOptions {
    FetchLimits limits;
    // NOTE: replaces the system trust store, it never widens or disables
    // verification. Empty in release builds; tests and loopback trials give
    // their throwaway CA here.
    std::filesystem::path ca_file;
    // Called after every chunk with its size and the announced length.
    std::function<void(size_t chunk, std::optional<uint64_t> content_length)> on_chunk;
};

// GETs `url` over HTTPS only, following redirects only to https:// (at most
// five), with certificate and host name checks, within the limits. An
// answer other than 2xx is an error naming its status.
Result<std::string> fetch_https(const std::string& url, const FetchOptions& options);

}  // namespace tw::updates
