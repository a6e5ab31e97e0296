/*
 * Fetches an https address into a string in memory with libcurl, whose functions are looked up at
 * run time. The first fetch_https call makes curl_library load the library and fill the Curl
 * table; later calls share that one result. Each call then sets up its own handle through
 * OptionSetter and runs the transfer, during which libcurl calls on_write to collect the body in a
 * Sink. Once the transfer ends, the size, the final address and the HTTP status are judged, and
 * only then is the body handed out.
 */
#include "updates/download.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string_view>

#include "os/shared_library.h"

namespace tw::updates {
namespace {

// libcurl is loaded with the first download, not with the host: with the
// TLS, LDAP and SSH libraries it links, it added about 15 ms of CPU in the
// dynamic linker to every start-up, before the window could ask for its
// page, for a check that runs minutes later if at all.
struct Curl {
    // The types come from curl's header through decltype, which does not evaluate the names, so
    // these fields create no link-time need for libcurl.
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_version_info) version_info = nullptr;
};

// Function is deduced from the pointer passed in, so the cast takes its signature from there. The
// compiler cannot compare `name` with that pointer: a wrong pairing would compile and call the
// wrong function.
template <typename Function>
Result<void> bind(Function& function, const char* name) {
    void* address = TW_TRY(os::find_global_symbol(name));
    function = reinterpret_cast<Function>(address);
    return {};
}

Result<Curl> load_curl() {
    TW_TRY(os::load_shared_library(os::shared_library_file("curl", 4)));
    // Kept out of the table because it is called just once, below, before any easy handle exists.
    decltype(&curl_global_init) global_init = nullptr;
    TW_TRY(bind(global_init, "curl_global_init"));
    Curl curl;
    TW_TRY(bind(curl.easy_init, "curl_easy_init"));
    TW_TRY(bind(curl.easy_cleanup, "curl_easy_cleanup"));
    TW_TRY(bind(curl.easy_setopt, "curl_easy_setopt"));
    TW_TRY(bind(curl.easy_getinfo, "curl_easy_getinfo"));
    TW_TRY(bind(curl.easy_perform, "curl_easy_perform"));
    TW_TRY(bind(curl.easy_strerror, "curl_easy_strerror"));
    TW_TRY(bind(curl.version_info, "curl_version_info"));
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl did not start");
    return curl;
}

// Loaded once, by the first download, on whichever thread runs it.
const Result<Curl>& curl_library() {
    // A static local is initialised once even when several threads arrive together; the others
    // wait. A failure is kept as well, so later fetches report the same error until the process
    // restarts.
    static const Result<Curl> curl = load_curl();
    return curl;
}

// What one transfer shares with on_write. The pointers are borrowed from fetch_https, whose
// blocking easy_perform call keeps them valid while chunks arrive.
struct Sink {
    std::string body;
    const FetchOptions* options = nullptr;
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    bool too_large = false;
};

// libcurl's write callback: returning anything but the number of bytes offered ends the transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Tested before appending, so the body never exceeds the limit, even when no length was
    // announced. With a limit of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 is
    // refused.
    if (sink->body.size() + n > sink->options->limits.max_bytes) {
        sink->too_large = true;
        return 0;  // curl stops with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    if (sink->options->on_chunk) {
        // The _T query writes a curl_off_t, and -1 means the length is unknown; `announced` then
        // stays empty, while a length of 0 is passed on as 0.
        curl_off_t length = -1;
        std::optional<uint64_t> announced;
        if (sink->api->easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            announced = static_cast<uint64_t>(length);
        sink->options->on_chunk(n, announced);
    }
    return n;
}

// Sets options until one fails; the first failure names its option.
class OptionSetter {
public:
    OptionSetter(const Curl& api, CURL* curl) : m_api(api), m_curl(curl) {}

    // curl_easy_setopt is variadic, so the value travels with exactly the type given here. Callers
    // must match what the option reads: 1L rather than 1, or curl_off_t for the _LARGE options.
    template <typename Value>
    void operator()(CURLoption option, const char* name, Value value) {
        if (m_failure) return;
        const CURLcode code = m_api.easy_setopt(m_curl, option, value);
        if (code != CURLE_OK)
            m_failure = "this libcurl (" + std::string(m_api.version_info(CURLVERSION_NOW)->version) +
                        ") refuses " + name + ": " + m_api.easy_strerror(code);
    }

    const std::optional<std::string>& failure() const { return m_failure; }

private:
    const Curl& m_api;
    CURL* m_curl;
    std::optional<std::string> m_failure;
};

}  // namespace

Result<std::string> fetch_https(const std::string& url, const FetchOptions& options) {
    if (!url.starts_with("https://")) return fail("refusing " + url + ": only https:// addresses are fetched");
    const Result<Curl>& loaded = curl_library();
    if (!loaded) return fail("cannot fetch " + url + ": " + loaded.error());
    const Curl& api = loaded.value();

    // The deleter is the looked-up function pointer, and it frees the handle on every return
    // below.
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return fail("cannot start a download of " + url);
    Sink sink;
    sink.options = &options;
    sink.api = &api;
    sink.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    // Every option is checked: a libcurl without one (an older release, a
    // build without a feature) would otherwise quietly drop a restriction,
    // such as https-only redirects.
    OptionSetter set(api, c);
    set(CURLOPT_URL, "CURLOPT_URL", url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "https");
    set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L);
    set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 5L);
    set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", static_cast<long>(options.limits.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(options.limits.total_timeout.count()));
    set(CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE", static_cast<curl_off_t>(options.limits.max_bytes));
    set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", "tidewharf-host-updater");
    set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", error);
    set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_write);
    set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &sink);
    if (!options.ca_file.empty()) set(CURLOPT_CAINFO, "CURLOPT_CAINFO", options.ca_file.c_str());
    // One test covers all the calls above, and it stands before easy_perform so that no request
    // leaves with an option missing.
    if (set.failure()) return fail("cannot fetch " + url + ": " + *set.failure());

    const CURLcode code = api.easy_perform(c);
    // Looked at before the general error: a refusal by on_write arrives as CURLE_WRITE_ERROR,
    // which would hide the real reason. CURLE_FILESIZE_EXCEEDED is libcurl's own stop at the same
    // limit.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail(url + " is larger than " + std::to_string(options.limits.max_bytes) + " bytes");
    if (code != CURLE_OK) {
        // The buffer starts zeroed, so an empty first byte means libcurl left no detailed text and
        // the general one for the code is used.
        const std::string detail = error[0] ? error : api.easy_strerror(code);
        return fail("cannot fetch " + url + ": " + detail);
    }
    // Checked after the fact as well: whatever the options did, the answer
    // we keep came over https.
    char* final_url = nullptr;
    // The string belongs to the handle: it must not be freed, and is valid only while the handle
    // lives.
    if (api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) != CURLE_OK || !final_url)
        return fail("cannot fetch " + url + ": libcurl does not tell the address it ended at");
    if (!std::string_view(final_url).starts_with("https://"))
        return fail("refusing " + url + ": it ended at " + final_url + ", which is not an https:// address");
    long status = 0;
    if (api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return fail("cannot fetch " + url + ": libcurl does not tell the answer's HTTP status");
    // libcurl counts a 404 as a successful transfer unless told otherwise, so without this test an
    // error page would be returned as the download.
    if (status < 200 || status > 299) return fail(url + " answered with HTTP status " + std::to_string(status));
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(sink.body);
}

}  // namespace tw::updates
