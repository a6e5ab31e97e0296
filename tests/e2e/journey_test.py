"""The whole journey through hostctl with the real stand-ins, in packaged
mode as installed: the build's bin/bundled beside hostctl, the runtime copy
made at start-up, the bridge's packages installed by the real npm (offline,
from the cache that scripts/setup filled), a relay on loopback, the bridge
started by the host, a phone joining with the code the host shows, and the
bridge stopped again, from the page's commands and from the tray.

    python3 journey_test.py HOSTCTL
"""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEV = os.path.join(ROOT, "dev")
COMPONENTS = os.path.join(DEV, "components")
HOSTCTL = None


class Host:
    """A hostctl process read line by line on a thread of its own."""

    def __init__(self, env, cwd):
        self.proc = subprocess.Popen([HOSTCTL], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 0

    def _read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.lines.put(json.loads(line))
        self.lines.put(None)

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def next_line(self, deadline):
        line = self.lines.get(timeout=max(0.01, deadline - time.time()))
        if line is None:
            raise AssertionError("hostctl ended: " + self.proc.stderr.read())
        self.seen.append(line)
        return line

    def invoke(self, name, timeout=60):
        self.next_id += 1
        request_id = self.next_id
        self.send({"invoke": name, "id": request_id})
        deadline = time.time() + timeout
        while True:
            line = self.next_line(deadline)
            if line.get("reply") == name and line.get("id") == request_id:
                return line

    def status_until(self, predicate, timeout=30):
        deadline = time.time() + timeout
        while True:
            reply = self.invoke("get_status")
            status = reply["value"]
            if predicate(status):
                return status
            if time.time() > deadline:
                raise AssertionError("status never came: last " + json.dumps(status))
            time.sleep(0.2)

    def wait_for_log(self, message, count, timeout=30):
        """Reads on until `message` has been logged `count` times: a tray
        item answers nobody, so its last line is the sign it is done."""
        deadline = time.time() + timeout
        while self.log_messages().count(message) < count:
            self.next_line(deadline)

    def log_messages(self):
        return [line["payload"]["message"] for line in self.seen if line.get("event") == "log-entry"]

    def events(self, name):
        return [line["payload"] for line in self.seen if line.get("event") == name]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()


class HostctlJourney(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tidewharf-journey-")
        home = os.path.join(self.tmp.name, "home")
        os.makedirs(home)
        npm_cache = subprocess.run(["npm", "config", "get", "cache"], capture_output=True, text=True,
                                   check=True).stdout.strip()
        self.env = {
            "HOME": home,
            "PATH": os.path.join(DEV, "bin") + ":/usr/bin:/bin",
            "TIDEWHARF_LAUNCHD_DIR": os.path.join(self.tmp.name, "launchd"),
            "TIDEWHARF_DEVICE_STATE_DIR": os.path.join(self.tmp.name, "state"),
            # Tests reach no registry: npm installs from the cache.
            "npm_config_offline": "true",
            "npm_config_cache": npm_cache,
        }
        self.runtime = os.path.join(home, ".config", "tidewharf-host", "runtime")
        self.relay = subprocess.Popen(["node", os.path.join(COMPONENTS, "relay", "server.js")],
                                      stdout=subprocess.PIPE, text=True, env=self.env)
        self.relay_url = self.relay.stdout.readline().strip()
        self.assertTrue(self.relay_url.startswith("ws://127.0.0.1:"), self.relay_url)
        config_dir = os.path.join(home, ".config", "tidewharf-host")
        os.makedirs(config_dir)
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"remote_relay_url": self.relay_url, "setup_completed": True}, f)
        self.phone = None
        self.host = Host(self.env, self.tmp.name)

    def tearDown(self):
        self.host.close()
        if self.phone:
            if self.phone.poll() is None:
                self.phone.kill()
                self.phone.wait()
            for stream in (self.phone.stdin, self.phone.stdout, self.phone.stderr):
                if not stream.closed:
                    stream.close()
        # Whatever happened above, no stand-in bridge outlives the test.
        subprocess.run(["node", os.path.join(COMPONENTS, "tidewharf-bridge", "bin", "tidewharf.js"), "stop"],
                       env=self.env, cwd=self.tmp.name, stdin=subprocess.DEVNULL, capture_output=True)
        self.relay.terminate()
        self.relay.wait()
        self.relay.stdout.close()
        self.tmp.cleanup()

    def join_phone(self, code):
        self.phone = subprocess.Popen(["node", os.path.join(DEV, "phone", "phone.js"), self.relay_url, code],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, env=self.env)
        self.assertEqual(self.phone.stdout.readline().strip(), "paired", self.phone.stderr.read()
                         if self.phone.poll() is not None else "")

    def test_pair_a_phone_then_stop_from_the_page_and_again_from_the_tray(self):
        host = self.host
        started = host.invoke("start_all")
        bridge_dir = os.path.join(self.runtime, "tidewharf-bridge")
        self.assertTrue(os.path.isdir(os.path.join(bridge_dir, "node_modules", "ws")))
        self.assertEqual(started, {"reply": "start_all", "id": started["id"], "ok": True, "value": self.relay_url})
        changed = host.events("status-changed")
        self.assertEqual(len(changed), 1)
        self.assertEqual(changed[0]["bridge"], "running")

        waiting = host.status_until(lambda s: s["pairing_code"] is not None and s["relay"] == "connected")
        self.assertEqual(waiting["state"], "waiting_for_connection")
        self.assertEqual(waiting["relay_url"], self.relay_url)
        payload = json.loads(waiting["pairing_payload"])
        self.assertGreater(payload["expiresAt"], time.time() * 1000)
        self.assertEqual(list(payload), sorted(payload), "payload members come sorted")

        self.join_phone(waiting["pairing_code"])
        connected = host.status_until(lambda s: s["state"] == "connected")
        self.assertTrue(connected["phone_connected"])

        self.phone.stdin.close()
        self.phone.wait(timeout=10)
        host.status_until(lambda s: s["state"] == "waiting_for_connection" and not s["phone_connected"])

        stopped = host.invoke("stop_all")
        self.assertEqual(stopped["value"], "All processes stopped")
        self.assertEqual(host.events("status-changed")[-1]["state"], "stopped")
        self.assertEqual(host.invoke("get_status")["value"]["bridge"], "stopped")

        host.send({"tray": "start"})
        host.status_until(lambda s: s["bridge"] == "running" and s["pairing_code"] is not None)
        host.send({"tray": "stop"})
        host.wait_for_log("All processes stopped", 2)
        self.assertEqual(host.invoke("get_status")["value"]["bridge"], "stopped")

        # The tray's icon, made stopped, switched once per change of state and
        # never while a state stayed, for all the status reads in between.
        icons = [line["tray_icon"] for line in host.seen if "tray_icon" in line]
        self.assertEqual(icons, ["io.tidewharf.Host-" + state for state in
                                 ["waiting", "connected", "waiting", "stopped", "waiting", "stopped"]])

        self.assertEqual(host.log_messages(), ["Runtime bridge and relay are current", "Starting all processes...",
                                    f"Installing dependencies in {bridge_dir}...",
                                    f"Dependencies installed in {bridge_dir}",
                                    "Stopping all processes...", "All processes stopped",
                                    "Starting all processes...", "Stopping all processes...",
                                    "All processes stopped"])


if __name__ == "__main__":
    HOSTCTL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
