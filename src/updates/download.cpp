#include "updates/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tw::updates {
namespace {

struct Sink {
    std::string body;
    const FetchOptions* options = nullptr;
    CURL* curl = nullptr;
    bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->options->limits.max_bytes) {
        sink->too_large = true;
        return 0;  // curl stops with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    if (sink->options->on_chunk) {
        curl_off_t length = -1;
        std::optional<uint64_t> announced;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            announced = static_cast<uint64_t>(length);
        sink->options->on_chunk(n, announced);
    }
    return n;
}

}  // namespace

Result<std::string> fetch_https(const std::string& url, const FetchOptions& options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (!url.starts_with("https://")) return fail("refusing " + url + ": only https:// addresses are fetched");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("cannot start a download of " + url);
    Sink sink;
    sink.options = &options;
    sink.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limits.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tidewharf-host-updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());

    const CURLcode code = curl_easy_perform(c);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail(url + " is larger than " + std::to_string(options.limits.max_bytes) + " bytes");
    if (code != CURLE_OK) {
        const std::string detail = error[0] ? error : curl_easy_strerror(code);
        return fail("cannot fetch " + url + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return fail(url + " answered with HTTP status " + std::to_string(status));
    return std::move(sink.body);
}

}  // namespace tw::updates
