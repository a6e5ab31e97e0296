// The two page commands on the headless shell, against a loopback HTTPS feed
// made by the release tool and trusted through a throwaway CA.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "../shell/harness.h"
#include "../support/fixed_clock.h"
#include "../updates/fixtures.h"
#include "updates/installed_files.h"
#include "updates/settings.h"

namespace tw::test {
namespace {

// Messages keep the order in which they were emitted, which the tests compare exactly.
std::vector<std::string> log_messages(ShellHarness& shell) {
    std::vector<std::string> out;
    for (const auto& entry : shell.events("log-entry")) out.push_back(entry["message"].get<std::string>());
    return out;
}

// What one run of both commands left behind. The results start as successes holding null, the same
// value that stands for "no update", so a test has to check more than success to know that an
// offer was made.
struct Outcome {
    Result<Json> check = Json();
    Result<Json> install = Json();
    std::vector<std::string> log;
    // The application ended, as it does once the new version is up.
    bool ended = false;
};

// Starts the shell with `setup` registered as the updater and calls both
// commands, check first. A restart starts the installed executable with
// the argument "--automation".
Outcome run_commands(const updates::UpdaterSetup& setup) {
    ShellHarness shell;
    Outcome out;
    shell.run([&](desktop::HeadlessApp& app) {
        app.states().manage(std::make_shared<updates::UpdaterSetup>(setup));
        app.lifecycle().set_relaunch({setup.environment.executable, {"--automation"}});
        // Start-up may have logged something; from here on the record holds only what the two
        // commands caused.
        shell.clear_record();
        out.check = call(app, "check_for_update");
        out.install = call(app, "install_update");
        // Read while the application still exists. An exit code is set once the application has
        // been told to end, so an empty one means it goes on running.
        out.ended = app.lifecycle().exit_code().has_value();
    });
    out.log = log_messages(shell);
    return out;
}

TEST(UpdateCommandsTest, WithoutEndpointsBothCommandsSayTheUpdaterIsUnavailable) {
    ReleaseFixture f;
    auto setup = f.setup();
    setup.settings.endpoints.clear();
    const auto out = run_commands(setup);
    ASSERT_FALSE(out.check);
    EXPECT_EQ(out.check.error(), "updater unavailable: Updater does not have any endpoints set.");
    ASSERT_FALSE(out.install);
    // The install gives the check's words unchanged, without an "update install failed" in front:
    // that prefix is kept for failures after an offer was found.
    EXPECT_EQ(out.install.error(), "updater unavailable: Updater does not have any endpoints set.");
    EXPECT_TRUE(out.log.empty());
}

TEST(UpdateCommandsTest, TheDefaultBuildRegistersAnUpdaterWithoutEndpoints) {
    // The assertion is about a build without configured endpoints, so a build that has them skips
    // it.
    if (!updates::build_settings().endpoints.empty()) GTEST_SKIP() << "this build was configured with endpoints";
    ShellHarness shell;
    // No setup is registered here, unlike in run_commands, so the answer comes from the updater
    // that the shell registers by itself.
    shell.run([&](desktop::HeadlessApp& app) {
        const auto answer = call(app, "check_for_update");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "updater unavailable: Updater does not have any endpoints set.");
    });
}

// Settings are judged as a whole before anything is fetched. The http address is added behind a
// usable endpoint and still makes the updater unavailable, whereas an https endpoint that merely
// fails to answer is passed over for the next one.
TEST(UpdateCommandsTest, UnusableSettingsMakeTheUpdaterUnavailable) {
    ReleaseFixture f;
    const struct {
        std::function<void(updates::UpdaterSetup&)> change;
        std::string error;
    } cases[] = {
        {[](auto& s) { s.settings.endpoints.push_back("http://127.0.0.1:1/feed.json"); },
         "updater unavailable: the update endpoint http://127.0.0.1:1/feed.json is not an https:// address"},
        {[](auto& s) { s.settings.pubkey = "####"; }, "updater unavailable: the updater's public key is not standard Base64"},
    };
    for (const auto& c : cases) {
        auto setup = f.setup();
        c.change(setup);
        const auto out = run_commands(setup);
        ASSERT_FALSE(out.check);
        EXPECT_EQ(out.check.error(), c.error);
        ASSERT_FALSE(out.install);
        EXPECT_EQ(out.install.error(), c.error);
    }
}

TEST(UpdateCommandsTest, NothingNewerIsNullAndInstallLogsNoUpdate) {
    // 0.3.0 is a release build, so a pre-release is not offered to it.
    ReleaseFixture f;
    // Against the running 0.3.0 these are the same version, an older one, a pre-release of the
    // same version and a pre-release of a much higher one. The last is newer by number and is held
    // back only because it is a pre-release.
    for (const char* version : {"0.3.0", "0.2.9", "0.3.0-rc.1", "99.0.0-rc.1"}) {
        f.reset();
        // The application is built with the version under test, so the package and the feed agree
        // and nothing but the version rule can turn the offer down.
        make_app(f.dir / "old", version);
        f.make_release(version, f.dir / "old");
        const auto before = snapshot(f.app());
        const auto out = run_commands(f.setup());
        ASSERT_TRUE(out.check) << out.check.error();
        EXPECT_TRUE(out.check->is_null()) << version;
        ASSERT_TRUE(out.install) << out.install.error();
        // Null is a success: finding nothing to install is no error for the page, and only the log
        // line tells of it.
        EXPECT_TRUE(out.install->is_null());
        EXPECT_EQ(out.log, std::vector<std::string>{"No update available"});
        EXPECT_EQ(snapshot(f.app()), before);
        EXPECT_FALSE(out.ended);
    }
}

TEST(UpdateCommandsTest, ANewerReleaseIsOfferedAsUpdateInfo) {
    ReleaseFixture f;
    f.make_release("0.4.0-beta.2", f.dir / "build-0.4.0");
    // A pre-release build is offered pre-releases.
    auto setup = f.setup();
    // Only the version that the updater believes it runs is changed; the installed files stay as
    // the fixture made them.
    setup.environment.current_version = "0.3.0-rc.1";
    ShellHarness shell;
    shell.run([&](desktop::HeadlessApp& app) {
        app.states().manage(std::make_shared<updates::UpdaterSetup>(setup));
        shell.clear_record();
        const auto answer = call(app, "check_for_update");
        ASSERT_TRUE(answer) << answer.error();
        // Compared as text, so the order of the keys and the form of the date are part of what the
        // page can rely on.
        EXPECT_EQ(answer->dump(), R"({"version":"0.4.0-beta.2","current_version":"0.3.0-rc.1",)"
                                  R"("date":"2025-03-01 9:05:00.0 +00:00:00","body":"Notes of 0.4.0-beta.2"})");
    });
    // A check alone writes nothing to the log, even when it finds an update.
    EXPECT_TRUE(shell.events("log-entry").empty());
}

// Each case leaves no usable endpoint, by a missing file, a redirect to http, an untrusted
// certificate or a body that is not a feed. The error names the address that failed, so that the
// reason can be traced to one endpoint.
TEST(UpdateCommandsTest, AnUnreachableOrUnusableFeedFailsTheCheck) {
    ReleaseFixture f;
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    const struct {
        std::function<void(updates::UpdaterSetup&)> change;
        std::string error_start;
    } cases[] = {
        {[&](auto& s) { s.settings.endpoints = {f.server.url("/missing.json")}; },
         "update check failed: no update endpoint gave a usable feed: " + f.server.url("/missing.json") +
             ": " + f.server.url("/missing.json") + " answered with HTTP status 404"},
        {[&](auto& s) { s.settings.endpoints = {f.server.url("/to-http.json")}; },
         "update check failed: no update endpoint gave a usable feed: " + f.server.url("/to-http.json") +
             ": cannot fetch"},
        // Our CA is trusted only when given; the system store knows nothing of it.
        {[](auto& s) { s.environment.ca_file.clear(); },
         "update check failed: no update endpoint gave a usable feed: "},
        {[&](auto& s) { s.settings.endpoints = {f.server.url("/" + f.package().filename().string())}; },
         "update check failed: no update endpoint gave a usable feed: " +
             f.server.url("/" + f.package().filename().string()) + ": the feed is not a JSON document"},
    };
    for (const auto& c : cases) {
        auto setup = f.setup();
        c.change(setup);
        const auto out = run_commands(setup);
        ASSERT_FALSE(out.check);
        // Only the start is compared, because the rest can hold the wording of the network or TLS
        // library.
        EXPECT_TRUE(out.check.error().starts_with(c.error_start)) << out.check.error();
        ASSERT_FALSE(out.install);
        // The install checks first and hands on that failure as it is, before it logs that it is
        // installing.
        EXPECT_EQ(out.install.error(), out.check.error());
        EXPECT_TRUE(out.log.empty());
    }
}

TEST(UpdateCommandsTest, AFailingEndpointGivesWayToTheNextOne) {
    ReleaseFixture f;
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    auto setup = f.setup();
    // The missing feed goes in front of the working one, so an offer can only come from moving on
    // after the 404.
    setup.settings.endpoints.insert(setup.settings.endpoints.begin(), f.server.url("/missing.json"));
    const auto out = run_commands(setup);
    ASSERT_TRUE(out.check) << out.check.error();
    EXPECT_EQ((*out.check)["version"], "0.4.0");
}

// Gives a target that differs from this build's on every platform: linux-aarch64 gets
// linux-x86_64, and anything else gets linux-aarch64.
std::string other_target() { return updates::build_target() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64"; }

// A signature the check can judge without the package is refused before the
// offer is shown, and again by the install, which checks first: nothing is
// logged, installed or restarted.
TEST(UpdateCommandsTest, RefusesForgedOffersAtTheCheck) {
    const std::string target = updates::build_target();
    const struct {
        const char* name;
        std::function<void(ReleaseFixture&)> arrange;
        std::string error;
    } cases[] = {
        {"an old package offered as newer",
         [](ReleaseFixture& f) {
             // The package and its signature are genuine for 0.2.0; only the version in the feed
             // is raised. The signed comment, which carries the version, is what gives the
             // mismatch away.
             make_app(f.dir / "old", "0.2.0");
             f.make_release("0.2.0", f.dir / "old");
             Json feed = f.feed();
             feed["version"] = "99.0.0";
             f.write_feed(feed);
         },
         "the feed offers version 99.0.0, but the package is signed as version 0.2.0"},
        {"the package of another target",
         [](ReleaseFixture& f) {
             // The package is signed for the other target, and its feed entry is then copied to
             // this build's key. The feed alone looks right; the target in the signed comment does
             // not.
             f.make_release("0.4.0", f.dir / "build-0.4.0", {}, {"--target", other_target()});
             Json feed = f.feed();
             feed["platforms"][updates::build_target()] = feed["platforms"][other_target()];
             f.write_feed(feed);
         },
         "the package of version 0.4.0 is signed for " + other_target() + ", not for " + target},
        {"a comment without a version",
         [&](ReleaseFixture& f) {
             // The signed comment must read as name, version and target. Here the version is left
             // out, so there is nothing to hold the feed's version against, and that alone refuses
             // the offer.
             f.make_release("0.4.0", f.dir / "build-0.4.0", {}, {"--trusted-comment", "tidewharf-host " + target});
         },
         "the feed offers version 0.4.0, but the package's signed comment is \"tidewharf-host " + target +
             "\", not \"tidewharf-host 0.4.0 " + target + "\""},
        {"a prerelease offered as its release",
         [](ReleaseFixture& f) {
             // The signed version is compared in full, so 0.4.0-rc.1 does not pass as 0.4.0.
             // Without this a release build could be given a pre-release under its release's
             // number.
             f.make_release("0.4.0-rc.1", f.dir / "build-0.4.0");
             Json feed = f.feed();
             feed["version"] = "0.4.0";
             f.write_feed(feed);
         },
         "the feed offers version 0.4.0, but the package is signed as version 0.4.0-rc.1"},
        {"signed with another key",
         [](ReleaseFixture& f) { f.make_release("0.4.0", f.dir / "build-0.4.0", Keys::get().other_secret_key); },
         "the package was signed with key "},
        {"legacy signature",
         [](ReleaseFixture& f) {
             // Signs the same package again with the right key in minisign's legacy form (-l), so
             // the form of the signature is the only thing wrong. The new signature then has to be
             // copied into the feed, which holds its own copy.
             run_ok("minisign", {"-S", "-l", "-s", Keys::get().secret_key.string(), "-m", f.package().string()});
             f.set_signature(read_text(f.package().string() + ".minisig"));
         },
         "the package has a legacy (not prehashed) signature, which is not accepted"},
        {"altered trusted comment",
         [](ReleaseFixture& f) {
             std::string sig = read_text(f.package().string() + ".minisig");
             // The searched text is 18 characters long, one line break and the 17 of "trusted
             // comment: ", so the position is the first character of the comment itself. The
             // insertion turns "tidewharf-host 0.4.0 ..." into "not tidewharf-host 0.4.0 ...".
             const size_t at = sig.find("\ntrusted comment: ") + 18;
             sig.insert(at, "not ");
             // The error expected is about the global signature, not about the wording of the
             // comment, so the comment is proved genuine before it is read for a version.
             f.set_signature(sig);
         },
         "the signature's trusted comment does not match its global signature"},
    };
    ReleaseFixture f;
    for (const auto& c : cases) {
        f.reset();
        // Every case starts from a good 0.4.0 release and changes it, or makes another in its
        // place, so that one thing is wrong at a time.
        f.make_release("0.4.0", f.dir / "build-0.4.0");
        c.arrange(f);
        // Taken after the case is arranged, so that only what the commands do can make a
        // difference.
        const auto before = snapshot(f.installed);
        const auto out = run_commands(f.setup());
        ASSERT_FALSE(out.check) << c.name;
        // The start is enough: the message about another key, for one, goes on after the words
        // given in the case.
        EXPECT_TRUE(out.check.error().starts_with("update check failed: " + c.error))
            << c.name << ": " << out.check.error();
        ASSERT_FALSE(out.install) << c.name;
        EXPECT_EQ(out.install.error(), out.check.error()) << c.name;
        EXPECT_TRUE(out.log.empty()) << c.name;
        // Here the whole folder is compared, lock file included: an offer refused by the check
        // does not even get as far as taking the install lock.
        EXPECT_EQ(snapshot(f.installed), before) << c.name;
        EXPECT_FALSE(out.ended) << c.name;
    }
}

// The download checks the offer against its signature again before it
// fetches: an offer changed after the check gets nothing.
TEST(UpdateCommandsTest, TheDownloadRefusesAnOfferItsSignatureDoesNotName) {
    ReleaseFixture f;
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    auto updater = updates::Updater::create(f.setup());
    ASSERT_TRUE(updater) << updater.error();
    Json feed = f.feed();
    // Built by hand in place of the check's answer: the offered version, the running version, no
    // date, no notes, the address, the signature and an empty list of files.
    const updates::Update genuine{"0.4.0", "0.3.0", std::nullopt, std::nullopt, f.entry(feed)["url"].get<std::string>(),
                                  read_text(f.package().string() + ".minisig"), {}};
    size_t chunks = 0;
    const auto count = [&](size_t, std::optional<uint64_t>) { ++chunks; };
    // The unchanged offer is downloaded first. This shows that the setup works and that the
    // counter is called, without which a count of zero further down would prove nothing.
    ASSERT_TRUE(updater->download(genuine, count, {}));
    ASSERT_GT(chunks, 0u);

    // The second offer differs only in build metadata, which does not count when versions are
    // ordered. It is refused all the same, so the signed version is compared as text and not by
    // rank.
    const std::pair<std::string, std::string> offers[] = {
        {"99.0.0", "the feed offers version 99.0.0, but the package is signed as version 0.4.0"},
        {"0.4.0+build.7", "the feed offers version 0.4.0+build.7, but the package is signed as version 0.4.0"},
    };
    for (const auto& [version, error] : offers) {
        updates::Update forged = genuine;
        forged.version = version;
        // The genuine download and the offer before this one share the counter, so it starts again
        // from zero.
        chunks = 0;
        const auto package = updater->download(forged, count, {});
        ASSERT_FALSE(package) << version;
        EXPECT_EQ(package.error(), error);
        // No chunk arrived, so the refusal came before the fetch and not from a look at the
        // finished package.
        EXPECT_EQ(chunks, 0u) << version;
    }
}

// The download asks again whether the offer is one for this build, so an
// offer that did not come from the check, or is no longer newer, gets
// nothing, however well signed.
TEST(UpdateCommandsTest, TheDownloadRefusesAVersionNotOfferedToThisBuild) {
    // The running version is 0.3.0: one offer is older, one is equal and one is a pre-release.
    const std::pair<std::string, std::string> offers[] = {
        {"0.2.0", "the offered version 0.2.0 is not newer than the running version 0.3.0"},
        {"0.3.0", "the offered version 0.3.0 is not newer than the running version 0.3.0"},
        {"99.0.0-rc.1",
         "the offered version 99.0.0-rc.1 is a pre-release, which a release build (0.3.0) is not offered"},
    };
    ReleaseFixture f;
    for (const auto& [version, error] : offers) {
        f.reset();
        // The package is built and signed as the very version offered, so the signature agrees and
        // only the rule about what this build may be offered can refuse it.
        make_app(f.dir / "signed", version);
        f.make_release(version, f.dir / "signed");
        auto updater = updates::Updater::create(f.setup());
        ASSERT_TRUE(updater) << updater.error();
        Json feed = f.feed();
        const updates::Update offer{version,
                                    "0.3.0",
                                    std::nullopt,
                                    std::nullopt,
                                    f.entry(feed)["url"].get<std::string>(),
                                    read_text(f.package().string() + ".minisig"),
                                    {}};
        size_t chunks = 0;
        const auto package = updater->download(offer, [&](size_t, std::optional<uint64_t>) { ++chunks; }, {});
        ASSERT_FALSE(package) << version;
        EXPECT_EQ(package.error(), error);
        EXPECT_EQ(chunks, 0u) << version;
    }
}

// What would refuse the install is found before the download: the package
// is not even on the server, so a download would fail with another text.
// The check still offers the update.
TEST(UpdateCommandsTest, RefusesBeforeTheDownloadWhatCannotBeInstalledHere) {
    // The names of the files in the way are put between these two parts, separated by commas.
    const std::string foreign = "update install failed: the application folder also holds files that are not part "
                                "of Tidewharf Host (";
    const std::string by_hand = "); move them out or install the update by hand";
    const struct {
        const char* name;
        std::function<void(ReleaseFixture&, updates::UpdaterSetup&)> arrange;
        std::string error;
    } cases[] = {
        {"a file of the user's beside the executable",
         [](ReleaseFixture& f, updates::UpdaterSetup&) { write_text(f.app() / "notes.txt", "mine"); },
         foreign + "notes.txt" + by_hand},
        {"files the last install did not put there",
         [](ReleaseFixture& f, updates::UpdaterSetup&) {
             // The record lists what the last install put there. Neither hostctl nor notes.txt is
             // in it, so both are reported, although hostctl has no other mark of being the
             // user's.
             write_text(f.app() / std::string(updates::installed_files_record),
                        R"({"files":["bundled","tidewharf-host","tidewharf-host.files.json"]})");
             write_text(f.app() / "hostctl", "mine");
             write_text(f.app() / "notes.txt", "mine");
         },
         foreign + "hostctl, notes.txt" + by_hand},
        // NOTE: tests run as root, who may write anywhere; the probe's error
        // stands for a parent folder of the system's or another user's.
        {"a parent folder this user may not write",
         [](ReleaseFixture&, updates::UpdaterSetup& s) {
             // The hook returns an errno value that stands for the result of the write probe.
             s.environment.install_hooks.write_probe_fault = [] { return EACCES; };
         },
         "update install failed: Tidewharf Host was installed by the system or another user; update it the same way"},
        {"a file system that cannot exchange two folders",
         [](ReleaseFixture&, updates::UpdaterSetup& s) {
             // Zero lets a step go ahead, so only the exchange fails. The install must learn of
             // this before the download, while nothing has been changed.
             s.environment.install_hooks.swap_fault = [](os::SwapStep step) {
                 return step == os::SwapStep::exchange ? EINVAL : 0;
             };
         },
         "update install failed: cannot update {app}: this file system cannot replace the application safely (it "
         "cannot exchange two folders in one step); nothing was changed"},
    };
    ReleaseFixture f;
    for (const auto& c : cases) {
        f.reset();
        f.make_release("0.4.0", f.dir / "build-0.4.0");
        // The feed stays and still names the package, so the check succeeds while any attempt to
        // download would fail.
        fs::remove(f.package());
        auto setup = f.setup();
        c.arrange(f, setup);
        std::string error = c.error;
        // The application's path is known only once the fixture exists, so the case holds a
        // five-character mark that is replaced here.
        if (const size_t at = error.find("{app}"); at != std::string::npos) error.replace(at, 5, f.app().string());
        const auto before = snapshot(f.installed);
        const auto out = run_commands(setup);
        ASSERT_TRUE(out.check) << c.name << ": " << out.check.error();
        EXPECT_EQ((*out.check)["version"], "0.4.0") << c.name;
        ASSERT_FALSE(out.install) << c.name;
        EXPECT_EQ(out.install.error(), error) << c.name;
        // The line is logged before the conditions are looked at, so a refused install leaves it
        // behind without an "installed" line after it.
        EXPECT_EQ(out.log, std::vector<std::string>{"Installing Tidewharf Host update 0.4.0"}) << c.name;
        // An install takes a lock and leaves its file in the folder even when it is refused, so
        // that one file is left out of the comparison.
        EXPECT_EQ(snapshot_but_the_lock(f.installed), before) << c.name;
        EXPECT_FALSE(out.ended) << c.name;
    }
}

// A user who unpacks a release by hand gets the record with it, and the
// feed tells what the package holds before anyone downloads it.
TEST(UpdateCommandsTest, TheReleaseToolRecordsWhatThePackageInstalls) {
    ReleaseFixture f;
    // Made from an installed folder, whose record is made anew.
    write_text(f.dir / "build-0.4.0" / std::string(updates::installed_files_record), R"({"files":["notes.txt"]})");
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    // The record also names itself, so that a later install does not take it for a file of the
    // user's. The names stand in sorted order.
    const std::vector<std::string> names = {"bundled", "tidewharf-host", "tidewharf-host.files.json"};
    Json feed = f.feed();
    // The list in the feed must match the one in the package, since the feed's is what can be
    // known before the download.
    EXPECT_EQ(f.entry(feed)["files"], Json(names));
    fs::create_directories(f.dir / "by-hand");
    run_ok("tar", {"-xzf", f.package().string(), "-C", (f.dir / "by-hand").string()});
    // The notes.txt of the old record is gone, which shows that the tool lists what is in the
    // folder and does not carry a previous record over.
    EXPECT_EQ(read_text(f.dir / "by-hand" / std::string(updates::installed_files_record)),
              R"({"files":["bundled","tidewharf-host","tidewharf-host.files.json"]})" "\n");
    std::vector<std::string> unpacked;
    for (const auto& e : fs::directory_iterator(f.dir / "by-hand")) unpacked.push_back(e.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(unpacked.begin(), unpacked.end());
    EXPECT_EQ(unpacked, names);
}

// Every bad package is refused after the install line, with nothing
// installed and no restart.
TEST(UpdateCommandsTest, RefusesBadPackagesAndInstallsNothing) {
    const struct {
        const char* name;
        std::function<void(ReleaseFixture&)> arrange;
        std::string error;
    } cases[] = {
        {"tampered package",
         [](ReleaseFixture& f) {
             std::string bytes = read_text(f.package());
             // One bit is flipped in the middle and the size stays the same. The signed comment in
             // the feed is untouched, so the check still offers the update; only the downloaded
             // bytes can show the damage.
             bytes[bytes.size() / 2] ^= 1;
             write_text(f.package(), bytes);
         },
         "the package signature does not match the package"},
        {"path-escaping archive",
         [](ReleaseFixture& f) {
             const Json entries = {{{"name", "tidewharf-host"}, {"type", "file"}, {"data", "#!/bin/sh\n"}},
                                   {{"name", "../escaped"}, {"type", "file"}, {"data", "x"}}};
             // The archive is replaced and then signed again with the right key and a correct
             // comment, so every signature check passes and the path of the entry is the only
             // reason left to refuse it.
             run_ok(TW_MAKE_ARCHIVE, {f.package().string(), entries.dump()});
             run_ok("minisign", {"-S", "-s", Keys::get().secret_key.string(), "-m", f.package().string(), "-t",
                                 "tidewharf-host 0.4.0 " + updates::build_target()});
             f.set_signature(read_text(f.package().string() + ".minisig"));
         },
         "the package names a path outside its folder: ../escaped"},
        {"package redirected to http",
         [](ReleaseFixture& f) {
             Json feed = f.feed();
             // The address in the feed is https and only its answer leads to http, so the rule has
             // to hold for redirects as well as for the first address.
             f.entry(feed)["url"] = f.server.url("/to-http.json");
             f.write_feed(feed);
         },
         "cannot fetch "},
    };
    ReleaseFixture f;
    for (const auto& c : cases) {
        f.reset();
        f.make_release("0.4.0", f.dir / "build-0.4.0");
        c.arrange(f);
        const auto before = snapshot(f.installed);
        const auto out = run_commands(f.setup());
        // The check has to succeed in each case: these faults lie in the package or its transfer,
        // which the check does not look at.
        ASSERT_TRUE(out.check) << c.name << ": " << out.check.error();
        ASSERT_FALSE(out.install) << c.name;
        EXPECT_TRUE(out.install.error().starts_with("update install failed: " + c.error))
            << c.name << ": " << out.install.error();
        EXPECT_EQ(out.log, std::vector<std::string>{"Installing Tidewharf Host update 0.4.0"}) << c.name;
        EXPECT_EQ(snapshot_but_the_lock(f.installed), before) << c.name;
        // An entry that climbed out of a folder within the installation root would show in the
        // snapshot; one that climbed out of the root itself would land here.
        EXPECT_FALSE(fs::exists(f.installed.parent_path() / "escaped")) << c.name;
        EXPECT_FALSE(out.ended) << c.name;
    }
}

TEST(UpdateCommandsTest, AFailedSwapPutsThePreviousVersionBack) {
    ReleaseFixture f;
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    auto setup = f.setup();
    // The exchange is done but cannot be made durable, so it is undone.
    setup.environment.install_hooks.swap_fault = [](os::SwapStep step) {
        return step == os::SwapStep::flush_parent ? EIO : 0;
    };
    const auto before = snapshot(f.installed);
    const auto out = run_commands(setup);
    ASSERT_FALSE(out.install);
    // The message keeps the system's own text for the error, taken from strerror so that the test
    // does not depend on how the platform words it.
    EXPECT_EQ(out.install.error(), "update install failed: cannot put the new version in place: cannot flush " +
                                       f.installed.string() + ": " + std::strerror(EIO));
    // Equality covers the whole root, so neither the new version nor a working folder may be left
    // beside the restored one.
    EXPECT_EQ(snapshot_but_the_lock(f.installed), before);
    EXPECT_FALSE(out.ended);
}

// Sorted, because a directory is read in no fixed order and the callers compare the whole list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateCommandsTest, ANewVersionThatConfirmsStaysAndTheApplicationEnds) {
    ReleaseFixture f;
    // The new version records how it was started before it confirms.
    write_script(f.dir / "build-0.4.0" / "tidewharf-host", "#!/bin/sh\necho \"$* $TW_UPDATE_CONFIRM\" > '" +
                                                               (f.installed / "started").string() +
                                                               "'\n: > \"$TW_UPDATE_CONFIRM\"\n");
    f.make_release("0.4.0", f.dir / "build-0.4.0");
    const auto out = run_commands(f.setup());
    ASSERT_TRUE(out.install) << out.install.error();
    EXPECT_EQ(out.log, (std::vector<std::string>{"Installing Tidewharf Host update 0.4.0", "Update installed; restarting"}));
    EXPECT_TRUE(out.ended);
    // A file from inside the package shows that the folder was really exchanged, not only that the
    // new executable was run.
    EXPECT_EQ(read_text(f.app() / "bundled" / "version.txt"), "0.4.0");
    // Started as the running copy was, told where to confirm; the previous
    // version and the confirmation are gone once it is up.
    const std::string started = read_text(f.installed / "started");
    // Only the start of the confirmation file's name is compared, since its end differs from one
    // install to the next. The file lies in the root beside the application, not inside the folder
    // that is exchanged.
    EXPECT_TRUE(started.starts_with("--automation " + f.installed.string() + "/.Tidewharf.update-confirm-")) << started;
    // The script's own record would otherwise appear in the listing of the root further down.
    fs::remove(f.installed / "started");
    EXPECT_EQ(read_text(f.app() / std::string(updates::installed_files_record)),
              R"({"files":["bundled","tidewharf-host","tidewharf-host.files.json"]})" "\n");
    // The lock file stays for later installs; the previous version, the unpacked package and the
    // confirmation file must all be gone.
    EXPECT_EQ(names_in(f.installed), (std::vector<std::string>{install_lock, "Tidewharf"}));
}

// A new version that does not come up is ended and undone: the previous one
// is back, whole, and the application goes on running it.
TEST(UpdateCommandsTest, ANewVersionThatDoesNotStartIsPutBack) {
    // Each script fails in its own way before confirming, and the reason is the part of the
    // message that tells the user which way it was.
    struct Case {
        const char* name;
        std::string script;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"exits", "exit 3\n", "it exited with status 3"},
        {"crashes", "kill -SEGV $$\n", "it was ended by signal 11"},
        // Records its process id, so that the test sees it ended.
        {"never confirms", "echo $$ > \"$PID_FILE\"\nexec /bin/sleep 60\n", "it did not confirm within 1 s"},
    };
    for (const auto& c : cases) {
        // The fixture is made anew for each case, since the scripts differ and leave files of
        // their own.
        ReleaseFixture f;
        // Sets PID_FILE for every script, though only the one that never confirms writes to it.
        // That script uses exec, so the sleep keeps the process id the shell has just written
        // down.
        write_script(f.dir / "build-0.4.0" / "tidewharf-host",
                     "#!/bin/sh\nPID_FILE='" + (f.installed / "pid").string() + "'\n" + c.script);
        f.make_release("0.4.0", f.dir / "build-0.4.0");
        auto setup = f.setup();
        // Short enough for a test, and far below the 60 seconds the script sleeps, so the wait is
        // sure to run out first. The "1 s" in the expected reason comes from this value.
        setup.environment.confirm_wait = std::chrono::seconds(1);
        // Only the application's folder is compared: the script writes its process id into the
        // root beside it, which would make a snapshot of the root differ.
        const auto before = snapshot(f.app());
        const auto out = run_commands(setup);
        ASSERT_FALSE(out.install) << c.name;
        EXPECT_EQ(out.install.error(), "update install failed: the new version did not start (" + c.reason +
                                           "); the previous version was put back")
            << c.name;
        EXPECT_FALSE(out.ended) << c.name;
        EXPECT_EQ(snapshot(f.app()), before) << c.name;
        ASSERT_FALSE(out.log.empty());
        // The last line is what the user is left with, and it names the version that is running
        // again, 0.3.0.
        EXPECT_EQ(out.log.back(), "The new version did not start (" + c.reason + "); Tidewharf Host 0.3.0 was put back")
            << c.name;
        if (fs::exists(f.installed / "pid")) {
            // Signal 0 sends nothing and only asks whether the process exists. A child that has
            // ended but was not waited for still counts as existing, so this also shows that it
            // was collected.
            EXPECT_NE(::kill(std::stoi(read_text(f.installed / "pid")), 0), 0) << c.name << ": still running";
            fs::remove(f.installed / "pid");
        }
        EXPECT_EQ(names_in(f.installed), (std::vector<std::string>{install_lock, "Tidewharf"})) << c.name;
    }
}

// A clock whose steady time moves on by `step_ms` at every reading.
class SteppingClock final : public os::Clock {
public:
    // With a step of 100 the steady readings are 100, 200, 300 and so on, however little real time
    // passes.
    explicit SteppingClock(int64_t step_ms) : m_step(step_ms) {}
    // Reports the same counter without moving it on, so only steady readings count as time
    // passing.
    int64_t now_utc_ms() const override { return m_now; }
    std::string local_time_of_day() const override { return "12:34:56"; }
    // Adds before it returns, so the first reading is already one step and no two readings are
    // alike.
    int64_t steady_ms() const override { return m_now += m_step; }

private:
    int64_t m_step;
    // Mutable because a reading is const in the clock's interface and yet moves the time on;
    // atomic so that readings from different threads each get a value of their own.
    mutable std::atomic<int64_t> m_now{0};
};

// The download's progress reaches the page between the install's first log
// line and its last, in order, with the whole package last. On a clock that
// stands still only the first chunk and the end are reported; on one that
// passes the gap at every chunk, every chunk is (the one that completes the
// package as the end), which shows that the clock is what holds the rest.
TEST(UpdateCommandsTest, TheDownloadReportsProgressInOrderCappedInRate) {
    // A megabyte that does not compress: the package comes in many chunks.
    std::string noise(size_t{1} << 20, '\0');
    // A fixed seed gives the same bytes in every run, so the package's size does not vary by
    // chance.
    std::mt19937 random(26);
    for (char& byte : noise) byte = static_cast<char>(random());
    const struct {
        const char* name;
        std::shared_ptr<const os::Clock> clock;
        bool every_chunk;
    } cases[] = {
        {"a clock that stands still", std::make_shared<FixedClock>(0), false},
        {"a clock that passes the gap at every reading", std::make_shared<SteppingClock>(100), true},
    };
    for (const auto& c : cases) {
        ReleaseFixture f;
        write_text(f.dir / "build-0.4.0" / "bundled" / "noise.bin", noise);
        f.make_release("0.4.0", f.dir / "build-0.4.0");
        // The size of the compressed package, not of the files in it: progress counts the bytes
        // that are transferred.
        const uint64_t size = fs::file_size(f.package());
        ShellHarness shell;
        // The clock has to be in place before the shell starts, because it belongs to the platform
        // the shell is run on.
        shell.platform.clock = c.clock;
        shell.run([&](desktop::HeadlessApp& app) {
            app.states().manage(std::make_shared<updates::UpdaterSetup>(f.setup()));
            app.lifecycle().set_relaunch({f.executable(), {}});
            shell.clear_record();
            const auto answer = call(app, "install_update");
            ASSERT_TRUE(answer) << answer.error();
        });

        // Log lines and progress reports are put into one list, so that their order relative to
        // each other can be compared.
        std::vector<std::string> order;
        std::vector<Json> progress;
        for (const auto& [name, payload] : shell.record()) {
            if (name == "log-entry") order.push_back(payload["message"].get<std::string>());
            if (name != "update-progress") continue;
            order.push_back("progress");
            progress.push_back(payload);
        }
        std::vector<std::string> expected_order{"Installing Tidewharf Host update 0.4.0"};
        // As many entries as there were reports: this comparison is about order alone, and the
        // number is judged further down for each clock.
        expected_order.insert(expected_order.end(), progress.size(), "progress");
        expected_order.push_back("Update installed; restarting");
        EXPECT_EQ(order, expected_order) << c.name;

        // The first chunk and the end are always reported, whatever the clock shows. The assertion
        // also guards the call to back() below.
        ASSERT_GE(progress.size(), 2u) << c.name;
        EXPECT_EQ(progress.back(), (Json{{"received", size}, {"total", size}})) << c.name;
        uint64_t before = 0;
        // Leaves out the last report, which was checked above. Writing i + 1 on the left keeps the
        // unsigned arithmetic from wrapping when the list is empty.
        for (size_t i = 0; i + 1 < progress.size(); ++i) {
            ASSERT_EQ(progress[i]["total"], size) << c.name << ": " << progress[i].dump();
            const auto received = progress[i]["received"].get<uint64_t>();
            // Strictly more each time, starting above 0: no report is empty, repeated or out of
            // order.
            EXPECT_GT(received, before) << c.name << ": report " << i;
            // The chunk that completes the package is reported once, as the end, so no earlier
            // report may already show the full size.
            EXPECT_LT(received, size) << c.name << ": report " << i;
            before = received;
        }
        // The noise alone is 1 MiB, or 16 chunks of 64 KiB, so a report for every chunk gives more
        // than 16 of them, against exactly 2 on the clock that stands still.
        if (c.every_chunk)
            EXPECT_GT(progress.size(), size / (64 * 1024)) << c.name << ": chunks of at most 64 KiB";
        else
            EXPECT_EQ(progress.size(), 2u) << c.name;
        // Reporting progress must not cost any data: the file comes out of the installed package
        // byte for byte.
        EXPECT_EQ(read_text(f.app() / "bundled" / "noise.bin"), noise) << c.name;
    }
}

}  // namespace
}  // namespace tw::test
