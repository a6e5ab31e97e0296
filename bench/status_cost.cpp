// The cost of one `get_status` while the bridge service runs, beside its
// floor: the one `launchctl list` run and the three state-file reads that
// the answer cannot do without. Run it with bench/status-cost.
//
// The benchmarks share one fixture: a temporary HOME whose stand-in launchd
// registry (dev/bin/launchctl reads it) lists io.tidewharf.bridge under this
// process's own pid and start time, so launchctl shows it running, and a
// device state directory with the files a connected bridge writes while it
// waits for a phone. PATH starts with the repository's dev/bin.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "desktop/headless.app.h"
#include "os/files.h"
#include "os/platform.h"
#include "os/process.h"
#include "shell/run.h"

namespace {

namespace fs = std::filesystem;
using tw::Json;

constexpr const char* label = "io.tidewharf.bridge";
constexpr const char* relay_url = "wss://relay.tidewharf.example/bridge";

struct Fixture {
    fs::path root;
    fs::path state_dir;
    fs::path launchctl;
    std::string pid;
    tw::os::Platform platform;
};

Fixture* fixture = nullptr;
tw::desktop::HeadlessApp* app = nullptr;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Field 22 of /proc/self/stat: the start time the bridge registers with its
// pid, so that launchctl can tell a recycled pid from the real process.
std::string own_start_time() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // What follows the command name's last ")" is field 3 onwards.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 22 && rest >> field; ++number) {
    }
    return field;
}

Fixture make_fixture() {
    Fixture f;
    std::string pattern = (fs::temp_directory_path() / "tidewharf-status-cost-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    f.root = pattern;
    const fs::path home = f.root / "home";
    f.state_dir = f.root / "state";
    f.launchctl = fs::path(TW_SOURCE_DIR) / "dev" / "bin" / "launchctl";
    f.pid = std::to_string(::getpid());

    // As the dev bridge registers itself: one compact line.
    write(home / ".tidewharf-launchd" / (std::string(label) + ".json"),
          R"({"pid":)" + f.pid + R"(,"startTime":)" + own_start_time() + R"(,"label":")" + label +
              R"(","program":"/usr/bin/node"})" + "\n");
    // As the bridge writes its state: two-space indented.
    write(f.state_dir / "daemon-config.json", Json{{"relayUrl", relay_url},
                                                   {"bridgeId", "5f0c2a9e7d41b8c3"},
                                                   {"pid", std::stoi(f.pid)},
                                                   {"startedAt", 1767225600000}}
                                                  .dump(2) + "\n");
    write(f.state_dir / "bridge-status.json",
          Json{{"connectionStatus", "connected"}, {"phone_connected", false}, {"updatedAt", 1767225601234}}.dump(2) +
              "\n");
    const Json payload = {
        {"v", 1},
        {"relayUrl", relay_url},
        {"pairingCode", "482913"},
        {"bridgeId", "5f0c2a9e7d41b8c3"},
        {"hostName", "studio-mac.local"},
        {"publicKey", "MCowBQYDK2VuAyEAq3VtZ0c8n1wYk5Xo2pQ7sT4rU9vW6xZ1aB3cD5eF7gH="},
        {"createdAt", 1767225600000},
        {"expiresAt", 4102444800000},  // 2100-01-01
    };
    write(f.state_dir / "pairing-session.json",
          Json{{"pairingCode", "482913"}, {"pairingPayload", payload}}.dump(2) + "\n");
    write(home / ".config" / "tidewharf-host" / "config.json",
          Json{{"remote_relay_url", relay_url}, {"setup_completed", true}}.dump(2) + "\n");

    tw::os::Platform& p = f.platform;
    p.home = home;
    p.config_dir = home / ".config";
    p.current_dir = f.root;
    p.executable = fs::read_symlink("/proc/self/exe");
    p.env.set("PATH", f.launchctl.parent_path().string() + ":/usr/local/bin:/usr/bin:/bin");
    p.env.set("HOME", home.string());
    p.env.set("TIDEWHARF_DEVICE_STATE_DIR", f.state_dir.string());
    return f;
}

// CPU time of the children reaped so far (launchctl runs), in microseconds.
double children_cpu_us() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Wall time on a busy machine is mostly the children waiting for a core; the
// CPU they used is reported beside it, as a load-independent cross-check.
class ChildCpu {
public:
    explicit ChildCpu(benchmark::State& state) : m_state(state), m_start(children_cpu_us()) {}
    ~ChildCpu() {
        m_state.counters["child_cpu_us"] =
            benchmark::Counter(children_cpu_us() - m_start, benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    double m_start;
};

// The answer as the page gets it; an error answer becomes {"error": TEXT}.
Json get_status() {
    std::optional<tw::Result<Json>> answer;
    {
        auto ui = app->ui_lock();
        app->commands().invoke("get_status", Json::object(),
                    [&answer](tw::Result<Json> result) { answer.emplace(std::move(result)); });
    }
    // A UI-thread command answers before invoke returns.
    if (!answer) return Json{{"error", "no answer before invoke returned"}};
    if (!answer->ok()) return Json{{"error", answer->error()}};
    return std::move(*answer).value();
}

// What get_status cannot avoid: launchctl once (to learn the service runs)
// and the three files read whole.
class Floor {
public:
    Floor() {
        m_launchctl.program = fixture->launchctl.string();
        m_launchctl.args = {"list"};
        m_launchctl.env = fixture->platform.env;
    }

    void operator()() const {
        benchmark::DoNotOptimize(tw::os::run_process(m_launchctl));
        for (const auto& file : m_files) benchmark::DoNotOptimize(tw::os::read_file(file));
    }

    // Empty when both sides see the bridge running and waiting for a phone,
    // so that they do the same work; else what is wrong with the fixture.
    std::string fixture_problem() const {
        const Json status = get_status();
        if (!status.is_object() || status.value("state", "") != "waiting_for_connection" ||
            status.value("relay_url", "") != relay_url || !status.value("pairing_code", Json()).is_string())
            return "get_status does not see a running bridge waiting for a phone: " + status.dump();
        const auto listed = tw::os::run_process(m_launchctl);
        if (!listed || !listed->success() || listed->out.find(fixture->pid + "\t0\t" + label) == std::string::npos)
            return "launchctl does not show the bridge running";
        return {};
    }

private:
    tw::os::ProcessOptions m_launchctl;
    std::array<fs::path, 3> m_files = {fixture->state_dir / "daemon-config.json",
                                       fixture->state_dir / "bridge-status.json",
                                       fixture->state_dir / "pairing-session.json"};
};

bool fixture_ready(benchmark::State& state, const Floor& floor) {
    const std::string problem = floor.fixture_problem();
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    return problem.empty();
}

void BM_GetStatus(benchmark::State& state) {
    if (!fixture_ready(state, Floor())) return;
    const ChildCpu child_cpu(state);
    for (auto _ : state) benchmark::DoNotOptimize(get_status());
}

void BM_Floor(benchmark::State& state) {
    const Floor floor;
    if (!fixture_ready(state, floor)) return;
    const ChildCpu child_cpu(state);
    for (auto _ : state) floor();
}

// Both, one after the other in every iteration (in turns, which goes
// first), timed apart: on a machine whose load comes and goes each pair
// meets the same load, so the ratio of a repetition's sums holds where the
// separate medians drift. Its counters: get_status_us and floor_us per
// iteration, and ratio.
void BM_Paired(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Floor floor;
    if (!fixture_ready(state, floor)) return;
    Clock::duration status_time{}, floor_time{};
    bool status_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool status_turn = (turn == 0) == status_first;
            const auto start = Clock::now();
            if (status_turn)
                benchmark::DoNotOptimize(get_status());
            else
                floor();
            (status_turn ? status_time : floor_time) += Clock::now() - start;
        }
        status_first = !status_first;
    }
    const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    state.counters["get_status_us"] = benchmark::Counter(us(status_time), benchmark::Counter::kAvgIterations);
    state.counters["floor_us"] = benchmark::Counter(us(floor_time), benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = us(status_time) / us(floor_time);
}

// Short repetitions of a fixed length, so that many of them can be
// interleaved (--benchmark_enable_random_interleaving): a machine whose load
// changes then weighs on the benchmarks alike.
constexpr int iterations_per_repetition = 10;
BENCHMARK(BM_GetStatus)->UseRealTime()->Iterations(iterations_per_repetition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->UseRealTime()->Iterations(iterations_per_repetition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paired)->UseRealTime()->Iterations(iterations_per_repetition)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    Fixture f = make_fixture();
    fixture = &f;
    tw::desktop::HeadlessApp headless(tw::desktop::HeadlessApp::Sink{[](std::string_view, const Json&) {},
                                                                      [](bool, bool) {}, {}, {}},
                                      [](tw::desktop::HeadlessApp& a) {
                                          app = &a;
                                          benchmark::RunSpecifiedBenchmarks();
                                          a.commands().workers().wait_idle();
                                          return 0;
                                      });
    const int code = tw::shell::run(headless, f.platform);
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(f.root, ignored);
    return code;
}
