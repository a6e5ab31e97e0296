"""The live status against the page's poll alone, in one run: how soon the
real window shows a phone's join and leave, and the idle CPU of the host's
process tree with the window shown and hidden.

Run through bench/live-status, which builds both copies and provides Xvfb
and a session bus:
    live_status.py HOST POLL_ONLY [--changes N] [--idle SECONDS] [--rounds N]
POLL_ONLY is the host built without the push (TW_POLL_ONLY), in HOST's folder.
"""

import argparse
import dataclasses
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/window"))
import window_test  # noqa: E402
from window_test import DEV, StandInServices, children_of, end_process, read_line, stat_fields  # noqa: E402
from x11 import main_windows, map_state, request_close  # noqa: E402

# The page's poll, in seconds: each change waits a random part of it first,
# so that it falls anywhere in the poll's cycle.
POLL = 3.0
# The goal for the 95th percentile with the push, in milliseconds.
GOAL_P95_MS = 150
# The goal for the host's tree hidden at rest, in percent of a core.
GOAL_HIDDEN_PERCENT = 0.2
# Seconds the host rests before a CPU reading, after a change or a hide.
SETTLE = 5.0

# Keeps, on the page, every word the status pill takes, with the time of the
# first animation frame that shows it (milliseconds since the epoch, the
# clock of Python's time.time() and of the bridge's updatedAt).
WATCH_PILL = """
const label = () => document.querySelector('.pill-label')?.textContent ?? null;
const watch = { last: label(), log: [], waiters: [] };
window.__pillWatch = watch;
new MutationObserver(() => {
  const word = label();
  if (word === watch.last) return;
  watch.last = word;
  requestAnimationFrame(() => {
    watch.log.push([word, performance.timeOrigin + performance.now()]);
    watch.waiters = watch.waiters.filter((waiter) => !waiter());
  });
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
return watch.last;
"""

# Resolves with the first entry from index `from` on in which the pill shows
# `word`, waiting for it up to `timeoutMs`; null when it does not come.
PILL_SHOWS = """
const [word, from, timeoutMs, done] = arguments;
const watch = window.__pillWatch;
const look = () => {
  for (let i = from; i < watch.log.length; i++) {
    if (watch.log[i][0] === word) {
      done({ index: i, at: watch.log[i][1] });
      return true;
    }
  }
  return false;
};
if (!look()) {
  const waiter = () => look() && (clearTimeout(timer), true);
  const timer = setTimeout(() => {
    watch.waiters = watch.waiters.filter((w) => w !== waiter);
    done(null);
  }, timeoutMs);
  watch.waiters.push(waiter);
}
"""

CONNECTED, WAITING = "已连接", "暂无连接"


@dataclasses.dataclass
class Idle:
    tree: float = 0.0
    host: float = 0.0
    wakeups: int = 0
    bridge: float = 0.0

    def __add__(self, other):
        return Idle(self.tree + other.tree, self.host + other.host, self.wakeups + other.wakeups,
                    self.bridge + other.bridge)


def now_ms():
    return time.time() * 1000


class Session(StandInServices):
    """One host under WebDriver with the stand-in relay, bridge and
    launchctl, as the window tests run it (their setUp and cleanups)."""

    # The crash restart on, as a user who keeps the bridge running has it:
    # its watch is part of what the host does at rest.
    SETTINGS = {"setup_completed": True, "auto_restart": True}

    def runTest(self):
        pass

    def __init__(self, executable):
        super().__init__()
        self.EXECUTABLE = executable

    def start(self):
        self.setUp()
        self.dashboard_until("the start button, enabled",
                             lambda s: s["action"] == "启动全部服务" and not s["actionDisabled"], 30)
        self.click("启动全部服务")
        self.code = self.dashboard_until("a pairing code with the bridge on the relay",
                                         lambda s: s["code"] and s["pill"] == WAITING, 30)["code"]
        self.assertEqual(self.driver.execute(WATCH_PILL), WAITING)
        self.seen = 0
        self.phone = None

    def shows(self, word):
        """When the pill next shows `word`, in ms since the epoch."""
        found = self.driver.execute_async(PILL_SHOWS, word, self.seen, int(POLL * 1000 * 3))
        if found is None:
            self.fail(f"the pill did not show {word} within {POLL * 3:.0f} s")
        self.seen = found["index"] + 1
        return found["at"]

    def bridge_wrote(self, phone_connected):
        """When the bridge last wrote its status, which must say `phone_connected`."""
        status = json.loads((self.root / "state/bridge-status.json").read_text())
        self.assertEqual(status["phone_connected"], phone_connected)
        return status["updatedAt"]

    def join(self):
        """(join to frame, bridge's write to frame) in ms."""
        self.phone = subprocess.Popen(["node", str(DEV / "phone/phone.js"), self.relay_url, self.code],
                                      env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_process, self.phone)
        self.assertEqual(read_line(self.phone, 15), "paired")
        joined = now_ms()
        shown = self.shows(CONNECTED)
        return shown - joined, shown - self.bridge_wrote(True)

    def leave(self):
        left = now_ms()
        end_process(self.phone)
        shown = self.shows(WAITING)
        return shown - left, shown - self.bridge_wrote(False)

    def bridge_daemon(self):
        """The bridge's daemon, as the service lists it. The host adopts it
        (a child subreaper adopts what a child leaves behind) but it is the
        bridge's own: on macOS launchd is its parent."""
        return next((int(pid) for pid in self.launchctl_pids() if pid.isdigit()), None)

    def tree_cpu(self, daemon):
        """CPU time, in seconds, of the host and of every process below it
        but the bridge's daemon and what runs under it: each thread's run
        time from its schedstat (nanoseconds), keyed by process and thread,
        and each process's reaped children (the launchctl of every status
        read, in clock ticks from its stat), keyed by process. The daemon's
        threads apart, keyed the same way."""
        tick = os.sysconf("SC_CLK_TCK")
        tree, bridge, todo = {}, {}, [self.app_pid]
        while todo:
            pid = todo.pop()
            fields = stat_fields(pid)
            if not fields:
                continue
            kept = bridge if pid == daemon else tree
            kept[pid] = (int(fields[13]) + int(fields[14])) / tick
            try:
                threads = os.listdir(f"/proc/{pid}/task")
            except OSError:
                threads = []
            for tid in threads:
                try:
                    ran = pathlib.Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0]
                except OSError:
                    continue
                kept[(pid, int(tid))] = int(ran) / 1e9
            if pid != daemon:
                todo.extend(children_of(pid))
        return tree, bridge

    def main_thread_wakeups(self):
        """How often the host's main thread, which runs the main loop and
        with it the watch, has gone to sleep and woken."""
        status = pathlib.Path(f"/proc/{self.app_pid}/task/{self.app_pid}/status").read_text()
        return int(next(line.split()[1] for line in status.splitlines() if line.startswith("voluntary_ctxt")))

    def idle(self, seconds):
        """Over `seconds` at rest: CPU seconds of the host's tree, of the
        host alone (with its reaped children), its main loop's wakeups, and
        the bridge's daemon's CPU seconds. A thread that ends meanwhile is
        not counted; at rest none does."""
        time.sleep(SETTLE)
        daemon = self.bridge_daemon()
        self.assertIsNotNone(daemon, "the bridge's daemon is not running")
        (before, bridge_before), woke = self.tree_cpu(daemon), self.main_thread_wakeups()
        time.sleep(seconds)
        (after, bridge_after), wakeups = self.tree_cpu(daemon), self.main_thread_wakeups() - woke
        self.assertEqual(self.bridge_daemon(), daemon, "the bridge's daemon changed")

        def spent(later, earlier, only=lambda key: True):
            return sum(t - earlier.get(key, 0) for key, t in later.items() if only(key))

        host = spent(after, before, lambda key: (key[0] if isinstance(key, tuple) else key) == self.app_pid)
        return Idle(spent(after, before), host, wakeups, spent(bridge_after, bridge_before))

    def hide(self):
        [window] = main_windows(self.env, self.app_pid)
        self.assertEqual(map_state(self.env, window), "IsViewable")
        request_close(self.env, window)
        deadline = time.monotonic() + 10
        while map_state(self.env, window) == "IsViewable":
            if time.monotonic() > deadline:
                self.fail("the window did not hide on a close request")
            time.sleep(0.1)

    def end(self):
        self.doCleanups()


def measure(executable, changes, idle):
    """One session: `changes` joins and as many leaves, then the idle CPU
    with a phone connected, the window shown and then hidden."""
    session = Session(executable)
    try:
        session.start()
        joins, leaves = [], []
        for _ in range(changes):
            time.sleep(random.uniform(0, POLL))
            joins.append(session.join())
            time.sleep(random.uniform(0, POLL))
            leaves.append(session.leave())
        session.join()
        shown = session.idle(idle)
        session.hide()
        hidden = session.idle(idle)
        return joins, leaves, shown, hidden
    finally:
        session.end()


def percentile(values, p):
    ordered = sorted(values)
    rank = (len(ordered) - 1) * p / 100
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def figures(values):
    return (f"p50 {percentile(values, 50):6.0f}  p95 {percentile(values, 95):6.0f}  "
            f"max {max(values):6.0f}  mean {statistics.mean(values):6.0f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("poll_only")
    parser.add_argument("--changes", type=int, default=20, help="joins, and as many leaves, per copy")
    parser.add_argument("--idle", type=float, default=60, help="seconds of idle CPU per copy and window state")
    parser.add_argument("--rounds", type=int, default=2,
                        help="sessions per copy, in the order ABBA..., sharing the changes and the idle time")
    args = parser.parse_args()
    window_test.BINARY = str(pathlib.Path(args.host).resolve())
    copies = {"push": pathlib.Path(args.host).name, "poll only": pathlib.Path(args.poll_only).name}
    if pathlib.Path(args.poll_only).parent != pathlib.Path(args.host).parent:
        sys.exit("the poll-only copy must be in the host's folder")

    # Alternating A B B A ..., so that load that comes and goes, or grows,
    # falls on both alike.
    order = [name for r in range(args.rounds) for name in (list(copies) if r % 2 == 0 else list(copies)[::-1])]
    share = [args.changes // args.rounds + (1 if r < args.changes % args.rounds else 0) for r in range(args.rounds)]
    results = {name: {"joins": [], "leaves": [], "shown": Idle(), "hidden": Idle()} for name in copies}
    load_before = os.getloadavg()
    started = time.monotonic()
    for index, name in enumerate(order):
        joins, leaves, shown, hidden = measure(copies[name], share[index // 2], args.idle / args.rounds)
        kept = results[name]
        kept["joins"] += joins
        kept["leaves"] += leaves
        kept["shown"] = kept["shown"] + shown
        kept["hidden"] = kept["hidden"] + hidden
        print(f"session {index + 1}/{len(order)} ({name}) done at {time.monotonic() - started:.0f} s", flush=True)
    load_after = os.getloadavg()

    print(f"\nload average {load_before[0]:.1f} at the start, {load_after[0]:.1f} at the end; "
          f"sessions {', '.join(order)}")
    print(f"\n{args.changes} joins and {args.changes} leaves per copy, each after a random wait of 0 to "
          f"{POLL:.0f} s; ms from the join (leave) to the first frame of \"{CONNECTED}\" (\"{WAITING}\"):")
    for name, kept in results.items():
        print(f"  {name:9}  join   {figures([total for total, _ in kept['joins']])}")
        print(f"  {'':9}  leave  {figures([total for total, _ in kept['leaves']])}")
    print("the same from the bridge's write of its status file (the host's and the page's share):")
    for name, kept in results.items():
        print(f"  {name:9}  join   {figures([own for _, own in kept['joins']])}")
        print(f"  {'':9}  leave  {figures([own for _, own in kept['leaves']])}")
    push = results["push"]
    worst = max(percentile([t for t, _ in push[kind]], 95) for kind in ("joins", "leaves"))
    print(f"push, 95th percentile of joins and of leaves at most {GOAL_P95_MS} ms: "
          f"{'met' if worst <= GOAL_P95_MS else 'NOT met'} ({worst:.0f} ms)")

    print(f"\nidle, {args.idle:.0f} s per window state, bridge running, phone connected, crash restart on: CPU "
          f"seconds of the host's process tree (the bridge's daemon left out), of the host alone (with the "
          f"launchctl runs it reaped), wakeups of its main loop, and the bridge's daemon apart; threads to the "
          f"nanosecond (schedstat), reaped children to the clock tick")
    for name, kept in results.items():
        for state in ("shown", "hidden"):
            idle = kept[state]
            print(f"  {name if state == 'shown' else '':9}  {state:6}  tree {idle.tree:6.3f} s "
                  f"({100 * idle.tree / args.idle:4.2f} %)  host {idle.host:6.3f} s  wakeups {idle.wakeups:5d}  "
                  f"bridge {idle.bridge:6.3f} s")
    poll = results["poll only"]
    ratio = lambda a, b: f"{a / b:.2f}" if b else ("1.00" if a == b else "above a zero")  # noqa: E731
    for state in ("shown", "hidden"):
        verdict = "met" if push[state].tree <= poll[state].tree else "NOT met"
        print(f"push against poll only, {state}: tree CPU {ratio(push[state].tree, poll[state].tree)} "
              f"(goal <= 1.00: {verdict}), wakeups {ratio(push[state].wakeups, poll[state].wakeups)}")
    share = 100 * push["hidden"].tree / args.idle
    print(f"push, hidden: {share:.2f} % of a core (goal <= {GOAL_HIDDEN_PERCENT} %: "
          f"{'met' if share <= GOAL_HIDDEN_PERCENT else 'NOT met'})")

if __name__ == "__main__":
    main()
