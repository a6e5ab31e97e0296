"""Start-up time, idle memory and size of Tidewharf Host against the bare
GTK + WebKitGTK program showing the same page, and the host's memory while
its window hides in the tray and the time a show takes to bring the page
back, measured in one run. Each ratio comes with its spread over the runs,
and the script says when another WebKit program ran meanwhile.

Run through bench/startup-memory-size, which provides Xvfb and a session bus:
    measure.py HOST BARE QUICK_RELEASE [RUNS]
QUICK_RELEASE is the host built to release its web view 2 s after the
window hides (the real one waits minutes).
"""

import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/window"))
from window_test import descendants  # noqa: E402
from x11 import main_windows, request_close  # noqa: E402

IDLE_AFTER = 8.0  # seconds from exec to the memory reading
HIDDEN_SETTLE = 5.0  # seconds from the release to the memory reading
MARKERS = {"host": b"first command answered", "bare": b"bare: first command answered"}
RELEASED = b"view released"
# WebKit's programs as /proc names them (15 characters).
WEBKIT_PROGRAMS = {"WebKitWebProces": "WebKitWebProcess", "WebKitNetworkPr": "WebKitNetworkProcess",
                   "WebKitWebDriver": "WebKitWebDriver"}


def pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def stat_of(pid):
    """The command name and the fields after it (state, parent id, ...) of /proc/PID/stat; None when gone."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name, _, rest = stat.partition(" (")[2].rpartition(")")
    return name, rest.split()


class OtherWebKit:
    """Watches for WebKit programs outside this run's own process trees: they
    share the libraries' pages (every PSS reads smaller) and the cores.

    This process becomes the subreaper of everything it starts, so a web
    process that outlives its program is still below us, never taken for
    another program's."""

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            sys.exit(f"measure: prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")
        self.adopted = set()  # ours, below another parent: orphaned, they are ours to reap
        self.seen = {}  # pid: (name, first seen, last seen)
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def ours(self, pid, parents):
        while pid > 1:
            if pid == os.getpid():
                return True
            pid = parents.get(pid, 0)
        return False

    def scan(self):
        stats = {}
        for entry in pathlib.Path("/proc").iterdir():
            if entry.name.isdigit() and (stat := stat_of(entry.name)):
                stats[int(entry.name)] = stat
        parents = {pid: int(fields[1]) for pid, (_, fields) in stats.items()}
        now = time.monotonic()
        with self.lock:
            for pid, (name, fields) in stats.items():
                ours = self.ours(pid, parents)
                if ours and parents[pid] != os.getpid():
                    self.adopted.add(pid)
                # An orphan of our programs that ended is ours to reap; the
                # children we started ourselves are waited for where they run.
                if fields[0] == "Z":
                    if pid in self.adopted and parents[pid] == os.getpid():
                        self.adopted.discard(pid)
                        try:
                            os.waitpid(pid, os.WNOHANG)
                        except ChildProcessError:
                            pass
                    continue
                if name in WEBKIT_PROGRAMS and not ours:
                    first = self.seen.get(pid, (name, now, now))[1]
                    self.seen[pid] = (name, first, now)

    def watch(self):
        while not self.stopped.wait(0.5):
            self.scan()

    def during(self, start, end):
        """The other programs seen between `start` and `end`, as "NAME (PID)"."""
        with self.lock:
            return sorted(f"{WEBKIT_PROGRAMS[name]} ({pid})" for pid, (name, first, last) in self.seen.items()
                          if first <= end and last >= start)

    def stop(self):
        self.stopped.set()
        self.thread.join()


class Launch:
    """One program started in a fresh HOME, with the lines it writes timed."""

    def __init__(self, binary, home):
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                        G_MESSAGES_DEBUG="tidewharf-host")
        self.lines = []
        self.changed = threading.Condition()
        self.start = time.monotonic()
        self.process = subprocess.Popen([binary], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line))
                self.changed.notify_all()

    def wait_for(self, marker, count=1, what=None):
        """When the `count`th line holding `marker` came."""
        def seen():
            return [at for at, line in self.lines if marker in line]
        with self.changed:
            if not self.changed.wait_for(lambda: len(seen()) >= count, 60):
                self.process.kill()
                sys.exit(f"{what or marker.decode()}: never seen")
            return seen()[count - 1]

    def pss(self):
        return sum(pss_kib(pid) for pid in [self.process.pid, *descendants(self.process.pid)])

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        # Let the web processes of this run go before the next one starts.
        time.sleep(1)


def one_run(kind, binary):
    with tempfile.TemporaryDirectory(prefix="tw-bench-") as home:
        launch = Launch(binary, home)
        answered = launch.wait_for(MARKERS[kind], what=f"{kind}: the page's first command")
        time.sleep(max(0.0, launch.start + IDLE_AFTER - time.monotonic()))
        pss = launch.pss()
        launch.end()
        return answered - launch.start, pss


def hidden_run(binary):
    """The host shown, then hidden until its view is released: the tree's PSS
    a while after the release, and the time from a show request (what a
    second launch sends on the session bus) to the fresh page's first
    answered command."""
    with tempfile.TemporaryDirectory(prefix="tw-bench-") as home:
        launch = Launch(binary, home)
        launch.wait_for(MARKERS["host"], what="host: the page's first command")
        time.sleep(max(0.0, launch.start + IDLE_AFTER - time.monotonic()))
        [window] = main_windows(launch.env, launch.process.pid)
        request_close(launch.env, window)
        launch.wait_for(RELEASED, what="host: the release of the view")
        time.sleep(HIDDEN_SETTLE)
        pss = launch.pss()
        asked = time.monotonic()
        subprocess.run(["gdbus", "call", "--session", "--dest", "io.tidewharf.Host", "--object-path",
                        "/io/tidewharf/Host", "--method", "org.freedesktop.Application.Activate", "{}"],
                       env=launch.env, check=True, capture_output=True)
        answered = launch.wait_for(MARKERS["host"], count=2, what="host: the fresh page's first command")
        launch.end()
        return pss, answered - asked


def stripped_size(binary):
    with tempfile.TemporaryDirectory() as temp:
        out = pathlib.Path(temp) / "stripped"
        subprocess.run(["strip", "-o", str(out), binary], check=True)
        return out.stat().st_size


def spread(values):
    return f"over the runs {min(values):.2f} to {max(values):.2f}"


def main():
    host, bare, quick_release = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    results = {"host": [], "bare": [], "hidden": []}
    watch = OtherWebKit()
    others = []
    # Alternating, so that all runs see the same machine load.
    for number in range(1, runs + 1):
        began = time.monotonic()
        results["bare"].append(one_run("bare", bare))
        results["host"].append(one_run("host", host))
        results["hidden"].append(hidden_run(quick_release))
        watch.scan()
        if seen := watch.during(began, time.monotonic()):
            others.append((number, seen))
    watch.stop()

    def median(kind, index):
        return statistics.median(r[index] for r in results[kind])

    def per_run(kind, index, over_kind, over_index):
        return [a[index] / b[over_index] for a, b in zip(results[kind], results[over_kind])]

    start_host, start_bare = median("host", 0), median("bare", 0)
    pss_host, pss_bare = median("host", 1), median("bare", 1)
    pss_hidden, show_to_answer = median("hidden", 0), median("hidden", 1)
    size_host, size_bare = stripped_size(host), stripped_size(bare)
    print(f"runs per program: {runs} (medians; a ratio's spread is over the runs, each against the same run's other "
          f"program)")
    print(f"start-up, exec to first answered command: host {start_host:.3f} s, bare {start_bare:.3f} s")
    print(f"idle PSS of the process tree after {IDLE_AFTER:.0f} s: host {pss_host / 1024:.1f} MiB, "
          f"bare {pss_bare / 1024:.1f} MiB")
    print(f"stripped executable with its page: host {size_host / 1e6:.3f} MB, bare {size_bare / 1e6:.3f} MB")
    print(f"ratio start-up host/bare: {start_host / start_bare:.2f} (goal <= 0.75); "
          f"{spread(per_run('host', 0, 'bare', 0))}")
    print(f"ratio idle PSS host/bare: {pss_host / pss_bare:.2f} (goal <= 0.75); "
          f"{spread(per_run('host', 1, 'bare', 1))}")
    print(f"executable size: {size_host / 2e6:.2f} of the 2 MB limit")
    print(f"hidden, {HIDDEN_SETTLE:.0f} s after the view's release: PSS of the host's tree {pss_hidden / 1024:.1f} MiB")
    print(f"show request to the fresh page's first answered command: {show_to_answer:.3f} s")
    print(f"ratio hidden PSS/bare idle PSS: {pss_hidden / pss_bare:.2f} (goal <= 0.25); "
          f"{spread(per_run('hidden', 0, 'bare', 1))}")
    print(f"ratio show to first answer/host start-up: {show_to_answer / start_host:.2f} (goal <= 0.50 in every run); "
          f"{spread(per_run('hidden', 1, 'host', 0))}")
    for number, seen in others:
        print(f"run {number}: another WebKit program ran meanwhile: {', '.join(seen)}")
    if others:
        print(f"NOT COMPARABLE: other WebKit programs ran during {len(others)} of the {runs} runs; they share "
              f"the libraries' pages (every PSS reads smaller) and the cores")


if __name__ == "__main__":
    main()
