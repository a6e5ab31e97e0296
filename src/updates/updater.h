#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/result.h"
#include "updates/download.h"
#include "updates/feed.h"
#include "updates/install.h"
#include "updates/minisign.h"
#include "updates/settings.h"

namespace tw::updates {

// What the updater needs to know of the running application besides its
// settings. `for_this_build` fills it for the real application.
struct Environment {
    std::string current_version;
    // The feed's platform key: "darwin-aarch64", "linux-x86_64", ...
    std::string target;
    std::filesystem::path executable;
    FetchLimits feed_limits{std::chrono::milliseconds(15'000), std::chrono::milliseconds(30'000), max_feed_bytes};
    FetchLimits package_limits;
    // See FetchOptions::ca_file: empty, except for tests and loopback trials.
    std::filesystem::path ca_file;
    InstallHooks install_hooks;
    // How long the copy started after an install has to confirm that it is up.
    std::chrono::seconds confirm_wait{30};

    static Environment for_this_build(const std::filesystem::path& executable);
};

// The platform key of this build.
std::string build_target();

// The updater component as the shell registers it: settings and
// environment; every use builds a fresh Updater from it.
struct UpdaterSetup {
    Settings settings;
    Environment environment;
};

// A newer release the feed offers.
struct Update {
    std::string version;
    std::string current_version;
    std::optional<DateTime> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
    // The names of the package's top-level entries, as the feed gives them.
    std::vector<std::string> files;
};

using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> content_length)>;
using FinishCallback = std::function<void()>;

class Updater {
public:
    // Fails when the settings are unusable: no endpoints ("Updater does not
    // have any endpoints set."), an endpoint that is not https://, a public
    // key that does not decode.
    static Result<Updater> create(const UpdaterSetup& setup);

    // Asks the endpoints in order; the first usable feed decides. Nothing
    // when its version is not offered to ours (`is_offered`: strictly newer,
    // and a release to a release build). An offer must carry a signature by
    // our key whose trusted comment names exactly its version and our target
    // (release_comment); otherwise the check fails.
    Result<std::optional<Update>> check() const;

    // Whether the offer's package could be installed here, asked before it
    // is downloaded (see check_install).
    Result<void> check_install(const Update& update) const;

    // The package, verified against the public key before it is returned.
    // Before the download starts, the offer must still be offered to our
    // version, and its version and our target are checked against the
    // signature again.
    Result<std::string> download(const Update& update, ChunkCallback on_chunk, FinishCallback on_finish) const;

    // Replaces the application folder with a verified package, keeping the
    // previous version beside it.
    Result<Installed> install(std::string_view package) const;

private:
    // Fails unless `version` is offered to the running version.
    Result<void> offered_to_us(std::string_view version) const;

    // The offer's signature file, parsed and bound to `version` and our target.
    Result<Signature> signed_release(std::string_view signature_file, std::string_view version) const;

    Updater(UpdaterSetup setup, PublicKey key) : m_setup(std::move(setup)), m_key(key) {}

    UpdaterSetup m_setup;
    PublicKey m_key;
};

}  // namespace tw::updates
