"""Start-up time, idle memory and size of Tidewharf Host against the bare
GTK + WebKitGTK program showing the same page, measured in one run.

Run through bench/startup-memory-size, which provides Xvfb and a session bus:
    measure.py HOST BARE [RUNS]
"""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDLE_AFTER = 8.0  # seconds from exec to the memory reading
MARKERS = {"host": b"first command answered", "bare": b"bare: first command answered"}


def parent_of(pid):
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    return int(stat.rsplit(")", 1)[1].split()[1])


def process_tree(root):
    """`root` and every process descending from it."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = parent_of(entry.name)
            except (OSError, ValueError, IndexError):
                pass
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(kind, binary):
    with tempfile.TemporaryDirectory(prefix="tw-bench-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", G_MESSAGES_DEBUG="tidewharf-host")
        answered = threading.Event()
        start = time.monotonic()
        process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        answered_at = []

        def drain():
            for line in process.stdout:
                if not answered_at and MARKERS[kind] in line:
                    answered_at.append(time.monotonic() - start)
                    answered.set()

        threading.Thread(target=drain, daemon=True).start()
        if not answered.wait(60):
            process.kill()
            sys.exit(f"{kind}: the page's first command was never answered")
        time.sleep(max(0.0, start + IDLE_AFTER - time.monotonic()))
        pss = sum(pss_kib(pid) for pid in process_tree(process.pid))
        process.terminate()
        process.wait(timeout=20)
        # Let the web processes of this run go before the next one starts.
        time.sleep(1)
        return answered_at[0], pss


def stripped_size(binary):
    with tempfile.TemporaryDirectory() as temp:
        out = pathlib.Path(temp) / "stripped"
        subprocess.run(["strip", "-o", str(out), binary], check=True)
        return out.stat().st_size


def main():
    host, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    results = {"host": [], "bare": []}
    # Alternating, so that both programs see the same machine load.
    for _ in range(runs):
        results["bare"].append(one_run("bare", bare))
        results["host"].append(one_run("host", host))

    def median(kind, index):
        return statistics.median(r[index] for r in results[kind])

    start_host, start_bare = median("host", 0), median("bare", 0)
    pss_host, pss_bare = median("host", 1), median("bare", 1)
    size_host, size_bare = stripped_size(host), stripped_size(bare)
    print(f"runs per program: {runs} (medians)")
    print(f"start-up, exec to first answered command: host {start_host:.3f} s, bare {start_bare:.3f} s")
    print(f"idle PSS of the process tree after {IDLE_AFTER:.0f} s: host {pss_host / 1024:.1f} MiB, "
          f"bare {pss_bare / 1024:.1f} MiB")
    print(f"stripped executable with its page: host {size_host / 1e6:.3f} MB, bare {size_bare / 1e6:.3f} MB")
    print(f"ratio start-up host/bare: {start_host / start_bare:.2f} (goal <= 1.10)")
    print(f"ratio idle PSS host/bare: {pss_host / pss_bare:.2f} (goal <= 0.75)")
    print(f"executable size: {size_host / 2e6:.2f} of the 2 MB limit")


if __name__ == "__main__":
    main()
