// The download against the libcurl it runs with, seen through a stand-in
// for curl_easy_setopt that can refuse an option the way a libcurl without
// it does, or accept one and drop it the way a careless libcurl would.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <optional>
#include <set>

#include "fixtures.h"
#include "updates/download.h"

namespace {

std::set<CURLoption> options_seen;
std::optional<CURLoption> option_refused;
std::set<CURLoption> options_dropped;

}  // namespace

// Defined in this executable, so the updater's calls land here first.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    using Real = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    options_seen.insert(option);
    if (option_refused == option) return CURLE_UNKNOWN_OPTION;
    if (options_dropped.contains(option)) return CURLE_OK;
    va_list args;
    // libcurl's declaration makes the enum the last named parameter; its
    // underlying type is int, so nothing is promoted, whatever clang fears.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = real(handle, option, va_arg(args, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = real(handle, option, va_arg(args, curl_off_t));
    else
        code = real(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

namespace tw::test {
namespace {

// A plain-HTTP server on loopback that answers every GET with "plain http".
class PlainServer {
public:
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.port()) + path;
    }

private:
    PortFileServer m_server{python3(), {"-c", R"(
import http.server, os, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.write(b"plain http")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
)"}};

    static fs::path python3() {
        auto found = os::find_on_path("python3", "/usr/bin:/bin:/usr/local/bin");
        if (!found) std::abort();
        return *found;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_seen.clear();
        option_refused.reset();
        options_dropped.clear();
        write_text(site / "feed.json", "{}");
    }
    void TearDown() override {
        option_refused.reset();
        options_dropped.clear();
    }

    updates::FetchOptions options() const {
        updates::FetchOptions o;
        o.ca_file = Keys::get().ca;
        return o;
    }

    TempDir dir;
    fs::path site = dir / "site";
    PlainServer plain;
    FeedServer server{(fs::create_directories(dir / "site"), dir / "site"),
                      {"/to-plain.json=" + plain.url("/feed.json"), "/to-https.json=/feed.json"}};
};

TEST_F(DownloadTest, FetchesOverHttpsAndFollowsRedirectsToHttps) {
    for (const char* path : {"/feed.json", "/to-https.json"}) {
        const auto body = updates::fetch_https(server.url(path), options());
        ASSERT_TRUE(body) << path << ": " << body.error();
        EXPECT_EQ(*body, "{}");
    }
}

TEST_F(DownloadTest, AnOptionThisLibcurlRefusesFailsTheDownloadWithItsName) {
    ASSERT_TRUE(updates::fetch_https(server.url("/feed.json"), options()));
    const std::set<CURLoption> used = options_seen;
    EXPECT_TRUE(used.contains(CURLOPT_PROTOCOLS_STR));
    EXPECT_TRUE(used.contains(CURLOPT_REDIR_PROTOCOLS_STR));
    EXPECT_TRUE(used.contains(CURLOPT_CAINFO));
    for (const CURLoption option : used) {
        const curl_easyoption* described = curl_easy_option_by_id(option);
        ASSERT_NE(described, nullptr) << option;
        const std::string name = std::string("CURLOPT_") + described->name;
        option_refused = option;
        const auto body = updates::fetch_https(server.url("/feed.json"), options());
        ASSERT_FALSE(body) << name;
        EXPECT_TRUE(body.error().starts_with("cannot fetch " + server.url("/feed.json") + ": this libcurl (" +
                                             curl_version_info(CURLVERSION_NOW)->version + ") refuses " + name + ": "))
            << body.error();
    }
}

TEST_F(DownloadTest, ARedirectToPlainHttpIsRefusedEvenWhenTheProtocolOptionsAreDropped) {
    // With the restrictions in force, libcurl refuses to follow.
    const auto refused = updates::fetch_https(server.url("/to-plain.json"), options());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot fetch " + server.url("/to-plain.json") + ": ")) << refused.error();

    // Without them, libcurl follows; the final address still decides.
    options_dropped = {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR};
    const auto followed = updates::fetch_https(server.url("/to-plain.json"), options());
    ASSERT_FALSE(followed) << *followed;
    EXPECT_EQ(followed.error(), "refusing " + server.url("/to-plain.json") + ": it ended at " +
                                    plain.url("/feed.json") + ", which is not an https:// address");
}

}  // namespace
}  // namespace tw::test
