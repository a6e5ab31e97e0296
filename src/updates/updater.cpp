/*
 * Finds a newer release, fetches its package and hands it over for installation. `check` asks the
 * endpoints until one feed is usable and turns its release into an `Update`, which the caller
 * passes on to `check_install` and `download`. `download` repeats the version and signature
 * checks, because it takes its `Update` from the caller, and then verifies the package bytes.
 * `install` expects the bytes that `download` returned, since it does not pass the key on. The
 * methods share the setup and key stored by `create` and change neither.
 */
#include "updates/updater.h"

#include "updates/release_signature.h"
#include "updates/version.h"

namespace tw::updates {

std::string build_target() {
    // The feed's platform keys follow the operating system and CPU of the
    // build; these are the compilers' own macros.
#if defined(__APPLE__)
    std::string os = "darwin";
#elif defined(__linux__)
    std::string os = "linux";
#else
    std::string os = "unknown";
#endif
#if defined(__aarch64__)
    // On 64-bit ARM Linux, for example, this gives "linux-aarch64", the key under which the feed
    // is searched and which the signature must name.
    return os + "-aarch64";
#elif defined(__x86_64__)
    return os + "-x86_64";
#else
    return os + "-unknown";
#endif
}

Environment Environment::for_this_build(const std::filesystem::path& executable) {
    Environment env;
    env.current_version = build_version();
    env.target = build_target();
    env.executable = executable;
    env.ca_file = build_test_ca_file();
    return env;
}

Result<Updater> Updater::create(const UpdaterSetup& setup) {
    if (setup.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    for (const auto& endpoint : setup.settings.endpoints)
        if (!endpoint.starts_with("https://"))
            return fail("the update endpoint " + endpoint + " is not an https:// address");
    const auto key = TW_TRY(decode_public_key(setup.settings.pubkey));
    if (!Version::parse(setup.environment.current_version))
        return fail("the running version " + setup.environment.current_version + " is not a semantic version");
    return Updater(setup, key);
}

Result<std::optional<Update>> Updater::check() const {
    const auto& env = m_setup.environment;
    std::string errors;
    for (const auto& endpoint : m_setup.settings.endpoints) {
        FetchOptions options;
        options.limits = env.feed_limits;
        options.ca_file = env.ca_file;
        auto text = fetch_https(endpoint, options);
        // A failed fetch is turned into a failed feed, so that network errors and parse errors
        // share the branch that moves on to the next endpoint.
        Result<FeedRelease> feed = text ? parse_feed(*text, env.target) : Result<FeedRelease>(std::move(text).take_error());
        // A malformed version has to count as an unusable feed here. Left to `offered_to_us`, it
        // would look like "no update" and end the search.
        if (feed && !Version::parse(feed->version))
            feed = fail("the feed's version " + feed->version + " is not a semantic version");
        if (!feed) {
            // Two failing endpoints read as "first: reason; second: reason". The text is used only
            // when no endpoint gives a usable feed.
            errors += (errors.empty() ? "" : "; ") + endpoint + ": " + feed.error();
            continue;
        }
        // The reason is dropped: a version that is not offered is a normal answer. Running 1.4.0,
        // a feed that names 1.4.0 yields no update, and the endpoints after it are not asked.
        if (!offered_to_us(feed->version)) return std::optional<Update>();
        if (!feed->url) return fail("the feed offers " + feed->version + " but has no package for " + env.target);
        // The signature travels in the feed, so a forged offer is refused
        // here, before anyone is shown it.
        TW_TRY(signed_release(*feed->signature, feed->version));
        return std::optional<Update>(Update{feed->version, env.current_version, feed->pub_date, feed->notes,
                                            *feed->url, *feed->signature, feed->files});
    }
    return fail("no update endpoint gave a usable feed: " + errors);
}

Result<void> Updater::offered_to_us(std::string_view version) const {
    const std::string& running = m_setup.environment.current_version;
    const auto offered = Version::parse(version);
    if (!offered) return fail("the offered version " + std::string(version) + " is not a semantic version");
    // `create` refused a running version that does not parse.
    const Version ours = *Version::parse(running);
    // This repeats the first half of `is_offered` to give it a message of its own. After it,
    // `is_offered` can fail only on the pre-release rule: at 1.2.0, offering 1.2.0 stops here and
    // 1.3.0-rc.1 stops below.
    if (compare(*offered, ours) <= 0)
        return fail("the offered version " + std::string(version) + " is not newer than the running version " +
                    running);
    if (!is_offered(*offered, ours))
        return fail("the offered version " + std::string(version) + " is a pre-release, which a release build (" +
                    running + ") is not offered");
    return {};
}

Result<void> Updater::check_install(const Update& update) const {
    const auto& env = m_setup.environment;
    return updates::check_install(env.executable, update.files, env.install_hooks);
}

Result<std::string> Updater::download(const Update& update, ChunkCallback on_chunk, FinishCallback on_finish) const {
    // The offer is checked again before a byte is fetched: an update that
    // did not come from `check` gets no shortcut, and a forged one saves the
    // download.
    TW_TRY(offered_to_us(update.version));
    const Signature signature = TW_TRY(signed_release(update.signature, update.version));
    FetchOptions options;
    options.limits = m_setup.environment.package_limits;
    options.ca_file = m_setup.environment.ca_file;
    options.on_chunk = std::move(on_chunk);
    std::string package = TW_TRY(fetch_https(update.url, options));
    // Called once the transfer is complete but before the package is verified, so the caller may
    // still receive an error afterwards.
    if (on_finish) on_finish();
    TW_TRY(verify(m_key, signature, package));
    return package;
}

Result<Signature> Updater::signed_release(std::string_view signature_file, std::string_view version) const {
    Signature signature = TW_TRY_WITH("the package signature is unusable", parse_signature(signature_file));
    TW_TRY(verify_release(m_key, signature, version, m_setup.environment.target));
    return signature;
}

Result<Installed> Updater::install(std::string_view package) const {
    return install_package(package, m_setup.environment.executable, m_setup.environment.install_hooks);
}

}  // namespace tw::updates
