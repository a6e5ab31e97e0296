"""Soak of the packaged application: the executable with bundled/ beside it,
in automation mode, with the stand-in relay and bridge and a phone joined,
driven through its page for many get_status calls and start/stop cycles.
The host's descriptors, threads and resident memory are sampled and must not
grow; after quitting nothing may be left behind.

Run through bench/soak/run, which provides Xvfb and a session bus:
    soak.py BINARY [--polls N] [--cycles N] [--warmup-cycles N] [--settle SECONDS] [--heaptrack FILE]
"""

import argparse
import ctypes
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "window"))

from webdriver import Driver  # noqa: E402
from window_test import (  # noqa: E402
    COMPONENTS, DEV, INVOKE, children_of, descendants, end_process, read_line, stat_fields, temp_home_env,
    wait_until)

BRIDGE_LABEL = "io.tidewharf.bridge"

# `count` get_status calls, one after the other, through the page channel;
# answers how many saw each overall state.
POLLS = """
const [count, done] = arguments;
const channel = window.__TIDEWHARF__;
(async () => {
  const states = {};
  for (let i = 0; i < count; i++) {
    const status = await channel.invoke('get_status', {});
    states[status.state] = (states[status.state] || 0) + 1;
  }
  return states;
})().then((states) => done({ states }), (error) => done({ error: String(error) }));
"""

# `count` get_status calls at once: enough to bring every worker of the host
# into use, so that the baseline is taken with its pool at full size.
BURST = """
const [count, done] = arguments;
const channel = window.__TIDEWHARF__;
Promise.all(Array.from({ length: count }, () => channel.invoke('get_status', {})))
  .then((answers) => done({ value: answers.length }), (error) => done({ error: String(error) }));
"""

# Names our own atomic writes and the runtime refresh use for work in
# progress: os::write_file_atomic's "<file>.tmp-<pid>-<n>", the bridge's
# ".<file>.<pid>.<hex>.tmp", and the refresh's two work folders.
LEFTOVER_NAMES = re.compile(r"\.tmp-\d+-\d+$|^\..*\.tmp$|^runtime-refresh-(tmp|backup)$")

# WebKit's memory-pressure monitor opens its files (/proc/meminfo and
# zoneinfo, the process's cgroup and the cgroup's memory counters: seven
# descriptors) about 5 s after the host starts and keeps them. The baseline
# is read no earlier than this many seconds into the host's life, or a quick
# warm-up would count them as growth.
HOST_SETTLED_AFTER = 15.0

# How far the host's resident memory may end above the baseline. A leak of
# 100 bytes per get_status call would add about 1 MiB over 10,000 calls, and
# one of 10 KiB per cycle as much over 100 cycles; the event log, bounded at
# 1,000 entries, and the wander between readings stay well below it (see
# bench/README.md).
RSS_TOLERANCE_KIB = 1024

# With --heaptrack, how far the heap (what malloc has handed out and not had
# back) may grow from one sample to the next: a cycle adds three entries to
# the event log, about 520 bytes, until the log holds its 1,000; the slack is
# for what the host holds at the moment of the lowest reading. The heap also
# drops now and then by 1 to 2 MB at once (seen as the first cycles run, and
# during a sample), which would hide a slow leak from a comparison of the
# first and last samples; the median of the steps between samples does not
# see the odd drop.
HEAP_SLACK = 8 * 1024
HEAP_PER_CYCLE = 1024


def heap_in_use(data, windows):
    """The least heap in use within each (start, end) window, in seconds from
    the host's start, read from heaptrack's data file through its massif
    export."""
    with tempfile.NamedTemporaryFile(prefix="tw-soak-massif-") as massif:
        subprocess.run(["heaptrack_print", "-f", data, "-p", "0", "-a", "0", "-T", "0", "-l", "0", "-M", massif.name,
                        "--massif-detailed-freq", "0"], check=True, capture_output=True)
        points, moment = [], None
        for line in pathlib.Path(massif.name).read_text().splitlines():
            if line.startswith("time="):
                moment = float(line[5:])
            elif line.startswith("mem_heap_B="):
                points.append((moment, int(line[11:])))
    return [min((heap for moment, heap in points if start <= moment <= end), default=None) for start, end in windows]


def make_subreaper():
    """Processes orphaned below us (the bridge's daemon) become our children,
    so that whatever outlives the run is ours to see."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"soak: prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")


def status_fields(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def process_name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def executable_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def started_at(pid):
    """When `pid` started, on the clock of time.monotonic()."""
    ticks = int(stat_fields(pid)[19])
    uptime = float(pathlib.Path("/proc/uptime").read_text().split()[0])
    return time.monotonic() - (uptime - ticks / os.sysconf("SC_CLK_TCK"))


def zombie_children(pid):
    return [child for child in children_of(pid) if (stat_fields(child) or ["X"])[0] == "Z"]


# JavaScriptCore's collector threads in the host (the page channel's replies
# are JavaScript values): started when a collection runs and ended after some
# idle seconds, one each at most; under load they can stay through a whole
# sample. They are shown but not compared. /proc keeps the last 15
# characters of a thread's name.
COLLECTOR_THREADS = {"HeapHelper", "ollector Thread"}


def thread_names(pid):
    names = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            name = pathlib.Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def resident_kib(pid):
    return int(status_fields(pid)["VmRSS"].split()[0])


def resting_reading(pid, seconds, gap=0.5):
    """Descriptors, threads and resident KiB of `pid` at rest: the least of
    each seen over `seconds`, threads counted name by name. The host is not
    still while it sits: the page asks for the status every 3 s (a launchctl
    run holds two pipes for a moment), JavaScriptCore starts collector
    threads now and then, and WebKit's vblank monitor and GLib's pool threads
    end only after seconds without work. None of these stays; a leak does."""
    fds = rss = sys.maxsize
    threads = {}
    deadline = time.monotonic() + seconds
    while True:
        fds = min(len(os.listdir(f"/proc/{pid}/fd")), fds)
        rss = min(resident_kib(pid), rss)
        seen = thread_names(pid)
        for name in set(threads) | set(seen):
            threads[name] = min(threads.get(name, sys.maxsize), seen.get(name, 0))
        if time.monotonic() >= deadline:
            return fds, {name: n for name, n in threads.items() if n}, rss
        time.sleep(gap)


class Soak:
    def __init__(self, binary, args, root):
        self.binary = binary
        self.args = args
        self.root = root
        self.home = root / "home"
        self.home.mkdir()
        self.tmpdir = root / "tmp"
        self.tmpdir.mkdir()
        self.env = {name: value for name, value in temp_home_env(self.home).items()
                    if not name.startswith("TIDEWHARF_")}
        self.env.update(
            PATH=f"{DEV / 'bin'}:{self.env.get('PATH', '/usr/bin:/bin')}",
            TMPDIR=str(self.tmpdir),
            TIDEWHARF_LAUNCHD_DIR=str(root / "launchd"),
            TIDEWHARF_DEVICE_STATE_DIR=str(root / "state"),
        )
        self.samples = []
        self.polls = 0
        self.extra_polls = 0
        self.cycles = 0
        self.states = {}
        self.orphans = []
        self.phone = None
        self.relay = None
        self.driver = None
        self.host = None

    # -- the pieces ------------------------------------------------------

    def start_relay(self):
        self.relay = subprocess.Popen(["node", str(COMPONENTS / "relay/server.js")], env=self.env, cwd=self.root,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.relay_url = read_line(self.relay, 15)
        if not self.relay_url.startswith("ws://127.0.0.1:"):
            raise SystemExit(f"soak: the relay did not start: {self.relay_url!r}")
        config_dir = self.home / ".config/tidewharf-host"
        config_dir.mkdir(parents=True)
        (config_dir / "config.json").write_text(
            json.dumps({"remote_relay_url": self.relay_url, "setup_completed": True}))

    def start_host(self):
        launched = self.binary
        if self.args.heaptrack:
            # WebKitWebDriver starts what it is given; heaptrack then starts the host.
            launched = self.root / "host-under-heaptrack"
            launched.write_text(f'#!/bin/sh\nexec heaptrack -o "{self.args.heaptrack}" "{self.binary}" "$@"\n')
            launched.chmod(0o755)
        # The working directory holds no components: the host must use the
        # runtime copy of bundled/ beside the executable.
        self.driver = Driver(self.env, cwd=self.root)
        self.driver.start_session(str(launched), ["--automation"], "tidewharf-host")
        self.driver.call("POST", "/timeouts", {"script": 300000})
        hosts = [pid for pid in descendants(self.driver.process.pid) if executable_of(pid) == self.binary]
        if len(hosts) != 1:
            raise SystemExit(f"soak: expected one {self.binary} below WebKitWebDriver, found {hosts}")
        [self.host] = hosts
        self.host_started = started_at(self.host)
        if not wait_until(lambda: self.driver.execute("return document.readyState") == "complete", 20):
            raise SystemExit("soak: the page did not load")

    def invoke(self, command):
        answer = self.driver.execute_async(INVOKE, command, {})
        if "error" in answer:
            raise SystemExit(f"soak: {command} failed: {answer['error']}")
        return answer["value"]

    def status_until(self, what, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            status = self.invoke("get_status")
            self.extra_polls += 1
            if predicate(status):
                return status
            if time.monotonic() > deadline:
                raise SystemExit(f"soak: never saw {what}; last status {json.dumps(status)}")
            time.sleep(0.1)

    def start_and_join(self):
        if self.invoke("start_all") != self.relay_url:
            raise SystemExit("soak: start_all did not answer the relay URL")
        waiting = self.status_until("a pairing code with the bridge on the relay",
                                    lambda s: s["pairing_code"] and s["relay"] == "connected")
        self.phone = subprocess.Popen(["node", str(DEV / "phone/phone.js"), self.relay_url, waiting["pairing_code"]],
                                      env=self.env, cwd=self.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        if read_line(self.phone, 15) != "paired":
            raise SystemExit("soak: the phone did not pair")
        self.status_until("the phone connected", lambda s: s["state"] == "connected" and s["phone_connected"])

    def stop(self):
        if self.invoke("stop_all") != "All processes stopped":
            raise SystemExit("soak: stop_all did not answer as expected")
        if self.phone:
            # The bridge left the relay, which tells the phone and closes it.
            try:
                self.phone.wait(timeout=15)
            except subprocess.TimeoutExpired:
                raise SystemExit("soak: the phone stayed connected after stop_all") from None
            end_process(self.phone)
            self.phone = None

    def poll(self, count, batch=100):
        while count > 0:
            n = min(batch, count)
            answer = self.driver.execute_async(POLLS, n)
            if "error" in answer:
                raise SystemExit(f"soak: get_status failed after {self.polls} calls: {answer['error']}")
            for state, seen in answer["states"].items():
                self.states[state] = self.states.get(state, 0) + seen
            self.polls += n
            count -= n

    def launchctl_pids(self):
        listed = subprocess.run([str(DEV / "bin/launchctl"), "list"], env=self.env, capture_output=True, text=True,
                                check=True)
        rows = [line.split("\t") for line in listed.stdout.splitlines()[1:]]
        return [pid for pid, _, label in rows if label == BRIDGE_LABEL and pid != "-"]

    # -- what is measured ------------------------------------------------

    def reap_orphans(self):
        """Reaps the orphans that ended below us, remembering their names."""
        ours = {p.pid for p in (self.relay, self.phone, self.driver and self.driver.process) if p}
        for pid in zombie_children(os.getpid()):
            if pid not in ours:
                name = process_name(pid)
                os.waitpid(pid, 0)
                self.orphans.append(name)

    def sample(self, label):
        self.reap_orphans()
        # An exit that the host has yet to collect may show for a moment.
        if not wait_until(lambda: not zombie_children(self.host), 2):
            raise SystemExit(f"soak: zombie children of the host at {label}: "
                             f"{[(pid, process_name(pid)) for pid in zombie_children(self.host)]}")
        window = time.monotonic() - self.host_started
        fds, names, rss = resting_reading(self.host, self.args.settle)
        web = [pid for pid in descendants(self.host) if process_name(pid).startswith("WebKitWebProces")]
        web_rss = sum(resident_kib(pid) for pid in web)
        threads = sum(n for name, n in names.items() if name not in COLLECTOR_THREADS)
        collecting = sum(n for name, n in names.items() if name in COLLECTOR_THREADS)
        row = {"label": label, "time": time.monotonic() - self.began, "polls": self.polls, "cycles": self.cycles,
               "fds": fds, "threads": threads, "names": names, "rss": rss, "web_rss": web_rss,
               "window": (window, time.monotonic() - self.host_started)}
        self.samples.append(row)
        collectors = f" (+{collecting} collecting)" if collecting else ""
        print(f"{label:<10} {row['time']:6.0f} s  polls {self.polls:6d}  cycles {self.cycles:4d}  fds {fds:4d}  "
              f"threads {threads:3d}{collectors}  RSS {rss / 1024:6.1f} MiB  "
              f"web process{'es' if len(web) != 1 else ''} RSS {web_rss / 1024:6.1f} MiB", flush=True)

    # -- the run ---------------------------------------------------------

    def run(self):
        self.began = time.monotonic()
        self.start_relay()
        self.start_host()
        print(f"soak: host pid {self.host}, relay {self.relay_url}, temporary folder {self.root}", flush=True)

        # Warm-up, not counted: the first start installs the bridge's npm
        # packages, the worker pool grows to its size, caches fill.
        self.start_and_join()
        for _ in range(self.args.warmup_cycles):
            self.poll(100)
            self.stop()
            self.start_and_join()
        burst = self.driver.execute_async(BURST, 64)
        if "error" in burst:
            raise SystemExit(f"soak: get_status failed in a burst: {burst['error']}")
        self.poll(100)
        time.sleep(max(0.0, self.host_started + HOST_SETTLED_AFTER - time.monotonic()))
        self.polls = 0
        self.states = {}
        self.sample("baseline")

        per_cycle, rest = divmod(self.args.polls, self.args.cycles) if self.args.cycles else (0, self.args.polls)
        every = max(1, self.args.cycles // 5)
        # Every sample follows a run of polls, as the baseline does.
        for _ in range(self.args.cycles):
            self.stop()
            self.start_and_join()
            self.cycles += 1
            self.poll(per_cycle + (rest if self.cycles == self.args.cycles else 0))
            if self.cycles % every == 0 and self.cycles < self.args.cycles:
                self.sample(f"cycle {self.cycles}")
        if not self.args.cycles:
            self.poll(rest)
        self.sample("end")

        self.stop()
        still = self.launchctl_pids()
        if still:
            raise SystemExit(f"soak: the bridge still runs after stop_all: pid {still}")
        self.quit()

    def quit(self):
        """Ends the session, which quits the application as the tray's Quit does."""
        self.driver.end_session()
        if not wait_until(lambda: not pathlib.Path(f"/proc/{self.host}").exists(), 15):
            fields = stat_fields(self.host)
            raise SystemExit(f"soak: the host is still there after quitting (state {fields and fields[0]})")
        # Under heaptrack, its writer finishes the data file after the host.
        wait_until(lambda: not children_of(self.driver.process.pid), 60)
        self.driver.stop()

    def close(self):
        if self.phone:
            end_process(self.phone)
        if self.driver:
            if self.driver.session:
                self.driver.end_session()
            self.driver.stop()
        # Whatever happened, no stand-in bridge outlives the run.
        subprocess.run(["node", str(COMPONENTS / "tidewharf-bridge/bin/tidewharf.js"), "stop"], env=self.env,
                       cwd=self.root, stdin=subprocess.DEVNULL, capture_output=True)
        if self.relay:
            self.relay.terminate()
            end_process(self.relay)

    # -- the verdict -----------------------------------------------------

    def left_behind(self):
        """What outlives the run: processes below us, zombies, temporary files."""
        problems = []
        time.sleep(1)
        self.reap_orphans()
        for pid in descendants(os.getpid()):
            state = (stat_fields(pid) or ["gone"])[0]
            if state == "gone":
                continue
            argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            problems.append(f"process left running: {pid} ({state}) {argv.strip()}")
        for path in sorted(self.root.rglob("*")):
            if LEFTOVER_NAMES.search(path.name):
                problems.append(f"temporary file left behind: {path.relative_to(self.root)}")
        for path in sorted(self.tmpdir.iterdir()):
            problems.append(f"left in TMPDIR: {path.name}")
        return problems

    def heap_verdict(self):
        """Under heaptrack: the heap at each sample, and whether it grew past its budget."""
        [data] = [f"{self.args.heaptrack}.{suffix}" for suffix in ("zst", "gz")
                  if os.path.exists(f"{self.args.heaptrack}.{suffix}")]
        heaps = heap_in_use(data, [row["window"] for row in self.samples])
        excesses = []
        for before, after, heap_before, heap_after in zip(self.samples, self.samples[1:], heaps, heaps[1:]):
            cycles = after["cycles"] - before["cycles"]
            growth = heap_after - heap_before
            budget = HEAP_SLACK + HEAP_PER_CYCLE * cycles
            excesses.append(growth - budget)
            print(f"heap {before['label']:>9} {heap_before / 1024:7.1f} KiB -> {after['label']:<9} "
                  f"{heap_after / 1024:7.1f} KiB: {growth / 1024:+7.1f} KiB over {cycles} cycles "
                  f"and {after['polls'] - before['polls']} calls (budget {budget / 1024:.0f} KiB)")
        print(f"heaptrack's data: {data}")
        excess = statistics.median(excesses)
        return [f"the heap grew past its budget from sample to sample, by {excess / 1024:.1f} KiB in the median"] \
            if excess > 0 else []

    def verdict(self):
        first, last = self.samples[0], self.samples[-1]
        problems = self.heap_verdict() if self.args.heaptrack else []
        if last["fds"] > first["fds"]:
            problems.append(f"descriptors grew from {first['fds']} to {last['fds']}")
        if last["threads"] > first["threads"]:
            grown = {name: f"{first['names'].get(name, 0)} -> {n}" for name, n in sorted(last["names"].items())
                     if n > first["names"].get(name, 0) and name not in COLLECTOR_THREADS}
            problems.append(f"threads grew from {first['threads']} to {last['threads']}: {grown}")
        if last["rss"] - first["rss"] > RSS_TOLERANCE_KIB:
            problems.append(f"resident memory grew by {(last['rss'] - first['rss']) / 1024:.1f} MiB "
                            f"(tolerance {RSS_TOLERANCE_KIB / 1024:.0f} MiB)")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--polls", type=int, default=10000)
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--warmup-cycles", type=int, default=3)
    parser.add_argument("--settle", type=float, default=60, help="seconds each sample watches the host at rest")
    parser.add_argument("--heaptrack", metavar="FILE", help="run the host under heaptrack, its data to FILE.zst, "
                        "and check the heap as well")
    args = parser.parse_args()
    if not (pathlib.Path(args.binary).parent / "bundled").is_dir():
        sys.exit(f"soak: no bundled/ beside {args.binary}; build the tw_bundled target")
    make_subreaper()

    temp = tempfile.TemporaryDirectory(prefix="tw-soak-")
    if args.heaptrack:
        args.heaptrack = os.path.abspath(args.heaptrack)
    soak = Soak(os.path.realpath(args.binary), args, pathlib.Path(temp.name))
    try:
        soak.run()
    finally:
        soak.close()
    problems = soak.verdict() + soak.left_behind()
    elapsed = time.monotonic() - soak.began
    temp.cleanup()

    first, last = soak.samples[0], soak.samples[-1]
    print(f"get_status calls: {soak.polls} counted ({', '.join(f'{n} {s}' for s, n in sorted(soak.states.items()))}),"
          f" {soak.extra_polls} more while waiting for the bridge and the phone")
    print(f"start/stop cycles: {soak.cycles} (+{args.warmup_cycles} of warm-up); "
          f"orphans reaped: {len(soak.orphans)} "
          f"({', '.join(f'{soak.orphans.count(name)} {name}' for name in sorted(set(soak.orphans))) or 'none'})")
    print(f"host, first/last sample: fds {first['fds']}/{last['fds']}, threads {first['threads']}/{last['threads']}, "
          f"RSS {first['rss'] / 1024:.1f}/{last['rss'] / 1024:.1f} MiB; web process RSS "
          f"{first['web_rss'] / 1024:.1f}/{last['web_rss'] / 1024:.1f} MiB")
    print(f"total run time: {elapsed:.0f} s")
    for problem in problems:
        print(f"FAIL: {problem}")
    if problems:
        sys.exit(1)
    print("soak: nothing grew and nothing was left behind")


if __name__ == "__main__":
    main()
