"""Real-window tests: the real executable under Xvfb with a temporary HOME,
driven through WebKitWebDriver. Run by CTest under xvfb-run inside
dbus-run-session (see CMakeLists.txt): window_test.py BINARY
"""

import ctypes
import http.server
import json
import os
import pathlib
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from webdriver import ELEMENT, Driver, WebDriverError
from x11 import main_windows, map_state, pixel, request_close

DEV = pathlib.Path(__file__).resolve().parents[2] / "dev"
COMPONENTS = DEV / "components"

BINARY = None

# Calls one host command through the page channel and reports the outcome.
INVOKE = """
const [command, args, done] = arguments;
window.__TIDEWHARF__.invoke(command, args).then(
  (value) => done({ value }),
  (error) => done({ error, type: typeof error }),
);
"""

OWN_PAGE = "tidewharf://app/index.html"
FOREIGN_CALLER = "the host accepts calls only from the application's own page"


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state, parent id, ...); None when it is gone."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name, which may hold spaces, ends with the last ")".
    return stat.rsplit(")", 1)[1].split()


def children_of(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        fields = stat_fields(entry.name)
        if fields and int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class Requests(http.server.BaseHTTPRequestHandler):
    """A loopback server the page must never reach."""

    seen = []

    def do_GET(self):
        Requests.seen.append(self.path)
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"<p>foreign</p>")

    def log_message(self, *args):
        pass


# The bridge's npm packages come from the cache scripts/setup filled: the
# tests reach no registry.
NPM_CACHE = subprocess.run(["npm", "config", "get", "cache"], capture_output=True, text=True,
                           check=True).stdout.strip()


def temp_home_env(home):
    env = dict(os.environ)
    env.update(
        HOME=str(home),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_CACHE_HOME=str(home / ".cache"),
        XDG_DATA_HOME=str(home / ".local/share"),
        XDG_RUNTIME_DIR=str(home / "run"),
        npm_config_offline="true",
        npm_config_cache=NPM_CACHE,
    )
    (home / "run").mkdir(mode=0o700)
    return env


def completed_setup_env(home):
    """The environment of a launch in `home` whose first-run setup is done."""
    env = temp_home_env(home)
    config_dir = home / ".config/tidewharf-host"
    config_dir.mkdir(parents=True)
    (config_dir / "config.json").write_text(json.dumps({"setup_completed": True}))
    return env


class AutomationSession(unittest.TestCase):
    """A base for groups that drive one application, started by WebKitWebDriver."""

    # What the configuration file holds at the start; None: there is none.
    CONFIG = None
    # The executable, beside the one under test.
    EXECUTABLE = "tidewharf-host"

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="tw-window-")
        cls.home = pathlib.Path(cls.temp.name)
        cls.env = temp_home_env(cls.home)
        if cls.CONFIG is not None:
            config_dir = cls.home / ".config/tidewharf-host"
            config_dir.mkdir(parents=True)
            (config_dir / "config.json").write_text(json.dumps(cls.CONFIG))
        cls.driver = Driver(cls.env)
        cls.driver.start_session(str(pathlib.Path(BINARY).with_name(cls.EXECUTABLE)), ["--automation"],
                                 "tidewharf-host")
        children = children_of(cls.driver.process.pid)
        cls.app_pid = children[0] if children else None
        assert wait_until(lambda: cls.driver.execute("return document.readyState") == "complete", 20)

    @classmethod
    def tearDownClass(cls):
        if cls.driver.session:
            cls.driver.end_session()
        cls.driver.stop()
        cls.temp.cleanup()


class PageSessionTest(AutomationSession):
    """One application, started by WebKitWebDriver, for all checks of the page."""

    def invoke(self, command, args=None):
        return self.driver.execute_async(INVOKE, command, {} if args is None else args)

    def test_1_started_with_the_automation_switch_only(self):
        cmdline = pathlib.Path(f"/proc/{self.app_pid}/cmdline").read_bytes().split(b"\0")
        self.assertEqual(cmdline[0].decode(), BINARY)
        self.assertEqual([arg for arg in cmdline[1:] if arg], [b"--automation"])

    def test_2_page_is_ours_with_the_page_channel(self):
        self.assertEqual(self.driver.call("GET", "/url"), OWN_PAGE)
        self.assertEqual(self.driver.call("GET", "/title"), "Tidewharf Host")
        kinds = self.driver.execute(
            "const b = window.__TIDEWHARF__;"
            "return [typeof b.invoke, typeof b.listen, typeof b.window.show, typeof b.window.focus];"
        )
        self.assertEqual(kinds, ["function"] * 4)

    def test_3_command_answers_from_the_host(self):
        # Keys are listed in the page, as the WebDriver answer loses their order.
        answer = self.driver.execute_async(
            """
            const done = arguments[0];
            window.__TIDEWHARF__.invoke('get_config').then(
              (config) => done({ keys: Object.keys(config), config }), (error) => done({ error }));
            """
        )
        # A fresh HOME: the defaults, in the order of the configuration file.
        self.assertEqual(
            answer["keys"],
            [
                "remote_relay_url",
                "auto_start",
                "auto_restart",
                "start_minimized",
                "launch_at_startup",
                "setup_completed",
                "bridge_path",
                "log_level",
                "auto_check_updates",
            ],
        )
        self.assertIs(answer["config"]["setup_completed"], False)
        self.assertEqual(answer["config"]["remote_relay_url"], "")

    def test_4_command_errors_reach_the_page_as_plain_text(self):
        self.assertEqual(
            self.invoke("no_such_command"), {"error": "unknown command: no_such_command", "type": "string"}
        )
        missing = self.invoke("set_remote_relay_url", {})
        self.assertEqual(missing["type"], "string")
        self.assertIn("url", missing["error"])

    def test_4_arguments_that_are_not_json_reject_the_promise(self):
        # A synchronous throw would escape the caller's .catch: it must be a
        # rejected promise, with text, and nothing may reach the host.
        outcomes = self.driver.execute_async(
            """
            const done = arguments[0];
            const cycle = {};
            cycle.self = cycle;
            const attempt = (args) => {
              try {
                return window.__TIDEWHARF__.invoke('save_config_cmd', args).then(
                  () => ({ settled: 'resolved' }),
                  (reason) => ({ settled: 'rejected', type: typeof reason, text: String(reason) }));
              } catch (error) {
                return Promise.resolve({ settled: 'threw' });
              }
            };
            Promise.all([attempt({ config: cycle }), attempt({ config: { n: 1n } })]).then(done);
            """
        )
        for outcome in outcomes:
            self.assertEqual(outcome["settled"], "rejected")
            self.assertEqual(outcome["type"], "string")
            self.assertTrue(outcome["text"].startswith("invalid args for command `save_config_cmd`: "), outcome)
        config = self.invoke("get_config")
        self.assertNotIn("error", config)

    def test_5_events_reach_listeners_and_unlisten_stops_them(self):
        url = "wss://relay.example.test/socket"
        result = self.driver.execute_async(
            """
            const [url, done] = arguments;
            const channel = window.__TIDEWHARF__;
            const seen = [];
            const stopped = [];
            const unlisten = channel.listen('log-entry', (entry) => {
              seen.push(entry);
              unlisten();
            });
            const other = channel.listen('log-entry', (entry) => stopped.push(entry));
            other();
            channel.invoke('set_remote_relay_url', { url })
              .then(() => channel.invoke('set_remote_relay_url', { url }))
              .then((value) => setTimeout(() => done({ value, seen, stopped }), 500),
                    (error) => done({ error }));
            """,
            url,
        )
        self.assertIsNone(result["value"])
        self.assertEqual(result["stopped"], [])
        self.assertEqual(len(result["seen"]), 1)
        entry = result["seen"][0]
        self.assertEqual((entry["source"], entry["level"], entry["message"]), ("app", "info", "Remote relay URL updated"))
        saved = json.loads((self.home / ".config/tidewharf-host/config.json").read_text())
        self.assertEqual(saved["remote_relay_url"], url)
        self.assertEqual(self.invoke("get_config")["value"]["remote_relay_url"], url)

    def test_6_window_show_and_focus_resolve(self):
        result = self.driver.execute_async(
            """
            const done = arguments[0];
            const w = window.__TIDEWHARF__.window;
            w.show().then(() => w.focus()).then((v) => done({ value: v ?? 'undefined' }), (e) => done({ error: e }));
            """
        )
        self.assertEqual(result, {"value": "undefined"})

    def test_7_messages_not_from_our_page_channel_are_refused(self):
        # What a foreign frame or a script bypassing the page channel can send.
        result = self.driver.execute_async(
            """
            const done = arguments[0];
            window.webkit.messageHandlers.tidewharf
              .postMessage({ kind: 'invoke', command: 'get_config', args: {}, token: 'guess' })
              .then((value) => done({ value }), (error) => done({ error: error.message }));
            """
        )
        self.assertEqual(result, {"error": FOREIGN_CALLER})

    def test_8_page_is_served_with_its_content_security_policy(self):
        result = self.driver.execute_async(
            """
            const done = arguments[0];
            const inline = document.createElement('script');
            inline.textContent = 'window.inlineScriptRan = true;';
            document.head.appendChild(inline);
            fetch('index.html').then(
              (response) => done({
                inline: window.inlineScriptRan === true,
                policy: response.headers.get('Content-Security-Policy'),
              }),
              (error) => done({ error: String(error) }));
            """
        )
        self.assertEqual(
            result,
            {
                "inline": False,
                "policy": "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                "form-action 'none'",
            },
        )

    def test_9_other_origins_never_load(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Requests)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        foreign = f"http://127.0.0.1:{server.server_address[1]}/"
        try:
            opened = self.driver.execute("return window.open(arguments[0]) === null", foreign)
            self.driver.execute(
                """
                const frame = document.createElement('iframe');
                frame.src = arguments[0] + 'frame';
                document.body.appendChild(frame);
                location.href = arguments[0];
                """,
                foreign,
            )
            time.sleep(2)
            self.assertTrue(opened)
            self.assertEqual(self.driver.call("GET", "/url"), OWN_PAGE)
            self.assertEqual(len(self.driver.call("GET", "/window/handles")), 1)
            self.assertEqual(Requests.seen, [])
            self.assertEqual(self.invoke("get_logs")["value"][-1]["message"], "Remote relay URL updated")
        finally:
            server.shutdown()
            server.server_close()

    def test_z_ending_the_session_ends_the_application(self):
        self.assertIsNotNone(self.app_pid)
        self.assertEqual(self.driver.end_session(), {"value": None})
        self.assertTrue(wait_until(lambda: not pathlib.Path(f"/proc/{self.app_pid}").exists(), 15))


class AutomationSwitchTest(unittest.TestCase):
    def test_a_normal_launch_cannot_be_driven(self):
        with tempfile.TemporaryDirectory(prefix="tw-automation-") as temp:
            driver = Driver(temp_home_env(pathlib.Path(temp)))
            try:
                with self.assertRaises((WebDriverError, TimeoutError)):
                    driver.start_session(BINARY, [], "tidewharf-host", timeout=10)
            finally:
                driver.stop()


def configured_home_env(home, config):
    """The environment of a launch in `home`, whose configuration file holds `config`."""
    env = temp_home_env(home)
    config_dir = home / ".config/tidewharf-host"
    config_dir.mkdir(parents=True)
    (config_dir / "config.json").write_text(json.dumps(config))
    return env


def start_minimised(home):
    """A normal launch in `home`, configured to start with its window hidden."""
    env = configured_home_env(home, {"start_minimized": True, "setup_completed": True})
    return env, subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


TRAY_ITEM = "/org/ayatana/NotificationItem/tidewharf_host"


def tray_owner(env, pid):
    """The session-bus name under which process `pid` offers its tray icon, or None."""
    for name in bus_names_of(env, pid):
        # Another of the process's connections may leave the call unanswered
        # instead of refusing it.
        asked = subprocess.run(["gdbus", "call", "--session", "--timeout", "3", "--dest", name, "--object-path",
                                TRAY_ITEM, "--method", "org.freedesktop.DBus.Properties.Get", "--",
                                "org.kde.StatusNotifierItem", "Title"], env=env, capture_output=True, text=True)
        if asked.returncode == 0:
            return name
    return None


class TrayMenu:
    """The tray menu of process `pid`, chosen from over the session bus as a
    tray host does. Found by the process that owns it, so it also works for
    a copy under WebDriver, which takes no single-instance name."""

    def __init__(self, env, pid):
        self.env = env
        self.owner = tray_owner(env, pid)
        assert self.owner, f"process {pid} offers no tray icon"
        layout = gdbus(env, self.owner, TRAY_ITEM + "/Menu", "com.canonical.dbusmenu.GetLayout", "0", "-1",
                       '["label"]')
        self.ids = {label: row for row, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>[^}]*\}", layout)}

    def choose(self, label):
        self.event(self.ids[label], "clicked")

    def opened(self):
        """What a tray host says as it shows the menu: the root, id 0, opened."""
        self.event("0", "opened")

    def closed(self):
        self.event("0", "closed")

    def event(self, row, name):
        gdbus(self.env, self.owner, TRAY_ITEM + "/Menu", "com.canonical.dbusmenu.Event", row, name, "<0>", "0")


def running_hidden(test, env, process):
    """Waits until a launch that starts minimised is up, its tray icon on the
    bus, and checks that it shows no window: the main window is made hidden
    and stays so until the user asks for it."""
    test.assertTrue(wait_until(lambda: tray_owner(env, process.pid) is not None, 20))
    test.assertEqual([w for w in main_windows(env, process.pid) if map_state(env, w) == "IsViewable"], [])


def shown_main_window(test, env, pid):
    """The main window of `pid`, once it shows."""
    test.assertTrue(wait_until(lambda: len(main_windows(env, pid)) == 1, 20))
    [window] = main_windows(env, pid)
    test.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))
    return window


def gdbus(env, destination, path, method, *args):
    command = ["gdbus", "call", "--session", "--dest", destination, "--object-path", path, "--method", method]
    done = subprocess.run(command + ["--", *args], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise GdbusError(done.returncode, command, done.stdout, done.stderr)
    return done.stdout


class GdbusError(subprocess.CalledProcessError):
    """A refused call, which says what the bus answered."""

    def __str__(self):
        return f"{super().__str__()}: {self.stderr.strip()}"


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_brings_the_first_forward_and_exits(self):
        with tempfile.TemporaryDirectory(prefix="tw-instance-") as temp:
            env, first = start_minimised(pathlib.Path(temp))
            try:
                running_hidden(self, env, first)
                second = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=20)
                self.assertEqual(second.returncode, 0)
                # Said, so that after a rebuild nobody takes the old copy for the new one.
                self.assertEqual(
                    second.stderr,
                    "tidewharf-host: another copy is already running; raised its window instead of starting "
                    "(quit it from its tray menu first to start this one)\n")
                window = shown_main_window(self, env, first.pid)
                self.assertEqual(main_windows(env, first.pid), [window])
                self.assertIsNone(first.poll())
            finally:
                first.terminate()
                first.wait(timeout=10)

    def test_a_second_launch_asks_before_it_opens_the_display(self):
        with tempfile.TemporaryDirectory(prefix="tw-instance-") as temp:
            env, first = start_minimised(pathlib.Path(temp))
            try:
                running_hidden(self, env, first)
                # Without a display of its own, the request still goes.
                second = subprocess.run([BINARY], env={k: v for k, v in env.items() if k != "DISPLAY"},
                                        capture_output=True, text=True, timeout=20)
                self.assertEqual(second.returncode, 0, second.stderr)
                shown_main_window(self, env, first.pid)
            finally:
                first.terminate()
                first.wait(timeout=10)


class CloseToHideTest(unittest.TestCase):
    def test_closing_the_window_hides_it_and_the_application_stays(self):
        with tempfile.TemporaryDirectory(prefix="tw-close-") as temp:
            env = configured_home_env(pathlib.Path(temp), {"setup_completed": True})
            app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_until(lambda: len(main_windows(env, app.pid)) == 1, 20))
                [window] = main_windows(env, app.pid)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))

                request_close(env, window)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsUnMapped", 10))
                time.sleep(0.5)
                self.assertIsNone(app.poll(), "closing the window must not end the application")
                self.assertEqual(main_windows(env, app.pid), [window])

                # The same window comes back; it was hidden, not destroyed.
                self.assertEqual(subprocess.run([BINARY], env=env, capture_output=True, timeout=20).returncode, 0)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))
            finally:
                app.terminate()
                app.wait(timeout=10)


class TrayTest(unittest.TestCase):
    """The tray icon as a tray host sees it on the session bus."""

    ITEM = TRAY_ITEM

    def test_icon_menu_show_and_quit(self):
        with tempfile.TemporaryDirectory(prefix="tw-tray-") as temp:
            env, app = start_minimised(pathlib.Path(temp))
            try:
                running_hidden(self, env, app)
                owner = gdbus(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetNameOwner", "io.tidewharf.Host").split("'")[1]

                item = gdbus(env, owner, self.ITEM, "org.freedesktop.DBus.Properties.GetAll",
                             "org.kde.StatusNotifierItem")
                # The title says the state at a glance: the bridge is stopped.
                self.assertIn("'Title': <'Tidewharf Host · 已停止'>", item)
                self.assertIn("'Status': <'Active'>", item)
                # The stopped state's icon, from the theme folder beside the executable.
                icon_dir = re.search(r"'IconThemePath': <'([^']*)'>", item).group(1)
                icon_name = re.search(r"'IconName': <'([^']*)'>", item).group(1)
                self.assertEqual(icon_name, "io.tidewharf.Host-stopped")
                self.assertEqual(pathlib.Path(icon_dir), pathlib.Path(BINARY).parent / "icons")
                icons = sorted(pathlib.Path(icon_dir).glob(f"hicolor/*/apps/{icon_name}.png"))
                self.assertTrue(icons)
                for icon in icons:
                    self.assertTrue(icon.read_bytes().startswith(b"\x89PNG\r\n\x1a\n"), icon)

                layout = gdbus(env, owner, self.ITEM + "/Menu", "com.canonical.dbusmenu.GetLayout",
                               "0", "-1", '["label", "type"]')
                rows = re.findall(r"<\((\d+), \{([^}]*)\}, @av \[\]\)>", layout)
                labels = [re.search(r"'label': <'([^']*)'>", props).group(1) if "separator" not in props else "-"
                          for _, props in rows]
                self.assertEqual(labels, ["Show Tidewharf Host", "Show QR", "-", "Start All", "Stop All",
                                          "Restart Bridge", "-", "Open Logs", "-", "Quit"])
                ids = {label: row_id for label, (row_id, _) in zip(labels, rows)}

                def choose(label):
                    gdbus(env, owner, self.ITEM + "/Menu", "com.canonical.dbusmenu.Event",
                          ids[label], "clicked", "<0>", "0")

                choose("Show Tidewharf Host")
                shown_main_window(self, env, app.pid)
                choose("Quit")
                self.assertEqual(app.wait(timeout=10), 0)
            finally:
                if app.poll() is None:
                    app.terminate()
                    app.wait(timeout=10)


# What the dashboard shows, read in the page.
DASHBOARD = """
const text = (node) => (node ? node.textContent : null);
const action = document.querySelector('.action-row .action');
const img = document.querySelector('img.qr');
return {
  pill: text(document.querySelector('.pill-label')),
  action: text(action),
  actionDisabled: action ? action.disabled : null,
  code: text(document.querySelector('.code-box')),
  cards: Object.fromEntries([...document.querySelectorAll('.status-card')].map((card) =>
    [text(card.querySelector('.status-label')), text(card.querySelector('.status-text, .status-value'))])),
  links: [...document.querySelectorAll('.connection-card .link')].map(text),
  welcome: document.querySelector('.welcome') !== null,
  qr: img && {
    srcStart: img.getAttribute('src').slice(0, 22),
    complete: img.complete,
    width: img.naturalWidth,
    height: img.naturalHeight,
  },
};
"""

# Resolves once the page has painted what it shows now.
PAINTED = """
const done = arguments[0];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""


def read_line(process, timeout):
    """The next line `process` prints, stripped; "" when none comes in time."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline().strip() if ready else ""


def end_process(process):
    if process.poll() is None:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout):
        if stream:
            stream.close()


def save_window_image(env, pid, path):
    """Saves the main window of `pid` as the X server shows it, as a PNG file.
    Not through WebDriver: WebKitGTK's screenshot command never answers when
    compositing is off, as it is in this application."""
    [window] = main_windows(env, pid)
    subprocess.run(["import", "-window", window, str(path)], env=env, check=True, capture_output=True, timeout=30)


def process_runs(pid):
    """Whether `pid` exists and is not a zombie."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


class StandInServices(unittest.TestCase):
    """A base for groups that drive the host under WebDriver with the stand-in
    relay, bridge and launchctl from dev/ and the host in development mode
    (its working directory holds the relay and the bridge)."""

    # The executable, beside the one under test, and how long every bridge
    # start of the group takes.
    EXECUTABLE = "tidewharf-host"
    START_DELAY_MS = 0
    # Settings of the group's configuration file besides the relay URL.
    SETTINGS = {"setup_completed": True}

    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="tw-services-")
        self.addCleanup(temp.cleanup)
        root = pathlib.Path(temp.name)
        self.root = root
        home = root / "home"
        home.mkdir()
        self.env = {name: value for name, value in temp_home_env(home).items() if not name.startswith("TIDEWHARF_")}
        self.env.update(
            PATH=f"{DEV / 'bin'}:{self.env.get('PATH', '/usr/bin:/bin')}",
            TIDEWHARF_LAUNCHD_DIR=str(root / "launchd"),
            TIDEWHARF_DEVICE_STATE_DIR=str(root / "state"),
            TIDEWHARF_BRIDGE_START_DELAY_MS=str(self.START_DELAY_MS),
        )
        self.before_start()

        relay = subprocess.Popen(["node", str(COMPONENTS / "relay/server.js")], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_process, relay)
        self.relay_url = read_line(relay, 15)
        self.assertRegex(self.relay_url, r"^ws://127\.0\.0\.1:\d+")
        config_dir = home / ".config/tidewharf-host"
        config_dir.mkdir(parents=True)
        (config_dir / "config.json").write_text(
            json.dumps({"remote_relay_url": self.relay_url, **self.SETTINGS}))

        # Whatever happens below, no stand-in bridge outlives the test.
        self.addCleanup(self.bridge, "stop")
        self.driver = Driver(self.env, cwd=COMPONENTS)
        self.addCleanup(self.driver.stop)
        self.driver.start_session(str(pathlib.Path(BINARY).with_name(self.EXECUTABLE)), ["--automation"],
                                  "tidewharf-host")
        self.addCleanup(lambda: self.driver.session and self.driver.end_session())
        children = children_of(self.driver.process.pid)
        self.assertEqual(len(children), 1)
        self.app_pid = children[0]

    def before_start(self):
        """A group's own setup of `self.root` and `self.env` before the host starts."""

    def bridge(self, command):
        return subprocess.run(["node", str(COMPONENTS / "tidewharf-bridge/bin/tidewharf.js"), command],
                              env=self.env, cwd=self.root, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)

    def launchctl_pids(self):
        """The pid column of `launchctl list` for the bridge's label."""
        listed = subprocess.run([str(DEV / "bin/launchctl"), "list"], env=self.env, capture_output=True, text=True,
                                check=True)
        rows = [line.split("\t") for line in listed.stdout.splitlines()[1:]]
        return [pid for pid, _, label in rows if label == "io.tidewharf.bridge"]

    def dashboard_until(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.driver.execute(DASHBOARD)
            if predicate(shown):
                return shown
            if time.monotonic() > deadline:
                self.fail(f"the window never showed {what}; it shows {shown}")
            time.sleep(0.1)

    def click(self, label):
        self.driver.click(self.driver.find_button(label))


class JourneyTest(StandInServices):
    """Start, pair a phone and stop, by clicking in the real window."""

    # Every bridge start in this test is slow; see the order check.
    START_DELAY_MS = 2500

    def watch_for_bridge_start(self):
        """Looks, on a thread of its own, for the bridge's `start` among the
        host's children; the answer waits for the look and gives its pid."""
        def is_bridge_start(pid):
            try:
                argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                return False
            return argv[-2:] == [b"start", b""] and any(arg.endswith(b"/tidewharf.js") for arg in argv)

        found = []

        def look():
            deadline = time.monotonic() + 20
            while not found and time.monotonic() < deadline:
                found.extend(pid for pid in children_of(self.app_pid) if is_bridge_start(pid))
                time.sleep(0.02)

        watcher = threading.Thread(target=look, daemon=True)
        watcher.start()

        def pid():
            watcher.join()
            self.assertTrue(found, "the host never ran the bridge's start")
            return found[0]

        return pid

    def save_screenshot(self, name):
        """An artifact for people to look at; nothing is checked in it."""
        self.driver.execute_async(PAINTED)
        screenshots = pathlib.Path(BINARY).parent.parent / "window-screenshots"
        screenshots.mkdir(parents=True, exist_ok=True)
        save_window_image(self.env, self.app_pid, screenshots / name)

    def test_start_pair_and_stop_by_clicking_in_the_window(self):
        # The host inherits the working directory that makes it find dev/'s components.
        self.assertEqual(os.readlink(f"/proc/{self.app_pid}/cwd"), str(COMPONENTS))
        stopped = self.dashboard_until("the start button, enabled",
                                       lambda s: s["action"] == "启动全部服务" and not s["actionDisabled"], 20)
        self.assertFalse(stopped["welcome"])
        self.assertEqual(stopped["pill"], "已停止")
        self.assertIsNone(stopped["code"])

        # The window answers a command while the host is still running the
        # bridge's (slowed) `start`, which start_all waits for.
        start_pid = self.watch_for_bridge_start()
        self.click("启动全部服务")
        starter = start_pid()
        answer = self.driver.execute_async(INVOKE, "get_config", {})
        self.assertTrue(process_runs(starter), "get_config was answered only after the bridge start ended")
        self.assertEqual(answer["value"]["remote_relay_url"], self.relay_url)

        waiting = self.dashboard_until(
            "a pairing code with the bridge on the relay",
            lambda s: s["code"] and s["pill"] == "暂无连接" and s["cards"].get("Relay 服务") == "已连接", 15)
        session = json.loads((self.root / "state/pairing-session.json").read_text())
        self.assertEqual(waiting["code"], session["pairingCode"])
        self.assertEqual(waiting["action"], "停止全部服务")
        self.assertEqual(waiting["cards"], {"Relay 服务": "已连接", "Bridge 服务": "运行中", "手机": "暂无连接"})
        [daemon_pid] = self.launchctl_pids()
        self.assertTrue(process_runs(int(daemon_pid)), daemon_pid)

        self.click("显示二维码")
        shown = self.dashboard_until("the QR image, loaded", lambda s: s["qr"] and s["qr"]["complete"], 10)
        self.assertEqual(shown["qr"]["srcStart"], "data:image/png;base64,")
        self.assertGreater(shown["qr"]["width"], 0)
        self.assertEqual(shown["qr"]["width"], shown["qr"]["height"])
        self.assertIn("收起二维码", shown["links"])
        self.save_screenshot("journey-code.png")

        # A phone joins with the code the window shows; its stdin stays open
        # so that it stays.
        phone = subprocess.Popen(["node", str(DEV / "phone/phone.js"), self.relay_url, waiting["code"]],
                                 env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_process, phone)
        self.assertEqual(read_line(phone, 15), "paired")
        connected = self.dashboard_until("the phone connected",
                                         lambda s: s["pill"] == "已连接" and s["cards"]["手机"] == "已连接", 15)
        self.assertEqual(connected["action"], "停止全部服务")
        self.save_screenshot("journey-connected.png")

        self.click("停止全部服务")
        # The page keeps the old code until its next status poll.
        after = self.dashboard_until(
            "everything stopped and no pairing code",
            lambda s: s["pill"] == "已停止" and s["action"] == "启动全部服务" and s["cards"]["Bridge 服务"] == "已停止"
            and s["code"] is None,
            15)
        self.assertEqual(after["cards"]["手机"], "暂无连接")
        self.assertIsNone(after["qr"])
        self.assertEqual([pid for pid in self.launchctl_pids() if pid != "-"], [])
        self.assertFalse(process_runs(int(daemon_pid)))


class AutoStartTest(StandInServices):
    """With "启动时自动启动服务" saved, a launch starts the services by itself."""

    SETTINGS = {"setup_completed": True, "auto_start": True}

    def test_the_bridge_starts_without_a_click(self):
        waiting = self.dashboard_until(
            "a pairing code with the bridge on the relay",
            lambda s: s["code"] and s["cards"].get("Bridge 服务") == "运行中", 30)
        self.assertEqual(waiting["action"], "停止全部服务")
        [daemon_pid] = self.launchctl_pids()
        self.assertTrue(process_runs(int(daemon_pid)), daemon_pid)
        logs = self.driver.execute_async(INVOKE, "get_logs", {})["value"]
        self.assertEqual([line["message"] for line in logs if line["level"] != "info"], [])
        self.assertIn("Starting all processes...", [line["message"] for line in logs])


def processes_of(binary):
    """The pids of the processes that run the executable `binary`."""
    real = os.path.realpath(binary)
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == real and process_runs(int(entry.name)):
                pids.append(int(entry.name))
        except OSError:
            pass
    return pids


class LoginItemTest(AutomationSession):
    """Launch at login as a new user tries it: tick "开机自动启动" and save,
    and the desktop's autostart runner (Debian's dex) starts the application,
    hidden in the tray as set; untick and save, and the entry is gone."""

    CONFIG = {"setup_completed": True}

    def entry(self):
        return self.home / ".config/autostart/io.tidewharf.Host.desktop"

    def tick(self, label, on):
        [box] = self.driver.call("POST", "/elements",
                                 {"using": "xpath", "value": f"//label[normalize-space()='{label}']/input"})
        if self.driver.execute("return arguments[0].checked", box) != on:
            self.driver.click(box)
        self.assertEqual(self.driver.execute("return arguments[0].checked", box), on)

    def save(self):
        self.driver.click(self.driver.find_button("保存"))

    def run_autostart(self):
        """Runs the login's autostart as a desktop session does, searching
        only the test's own configuration folder: without XDG_CONFIG_DIRS
        pointed at an empty folder the system's own entries would run too.
        Returns the pids of the copies it started."""
        no_system_entries = self.home / "no-system-autostart"
        no_system_entries.mkdir(exist_ok=True)
        env = dict(self.env, XDG_CONFIG_DIRS=str(no_system_entries))
        before = set(processes_of(BINARY))
        # To a file, not a pipe: the application it starts inherits the
        # stream and would hold a pipe open for as long as it runs.
        said = self.home / "dex.out"
        with open(said, "w") as out:
            ran = subprocess.run(["dex", "--autostart", "--verbose"], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, timeout=30)
        self.assertEqual(ran.returncode, 0, said.read_text())
        time.sleep(1)
        return said.read_text(), sorted(set(processes_of(BINARY)) - before)

    def test_1_ticked_and_saved_the_runner_starts_it_hidden_in_the_tray(self):
        self.driver.click(self.driver.find_button("设置"))
        self.tick("开机自动启动", True)
        self.tick("启动后最小化到托盘", True)
        self.save()
        self.assertTrue(wait_until(self.entry().exists, 10))
        self.assertIn(f"TryExec={os.path.realpath(BINARY)}\n", self.entry().read_text())
        validated = subprocess.run(["desktop-file-validate", str(self.entry())], capture_output=True, text=True)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))

        said, started = self.run_autostart()
        self.assertIn(f"Autostart file: {self.entry()}", said)
        self.assertEqual(len(started), 1, said)
        try:
            process = type("Started", (), {"pid": started[0]})
            running_hidden(self, self.env, process)
        finally:
            os.kill(started[0], 15)
            self.assertTrue(wait_until(lambda: not process_runs(started[0]), 15))

    def test_2_unticked_and_saved_the_entry_is_gone_and_nothing_starts(self):
        self.tick("开机自动启动", False)
        self.save()
        self.assertTrue(wait_until(lambda: not self.entry().exists(), 10))
        said, started = self.run_autostart()
        self.assertEqual(started, [], said)
        config = json.loads((self.home / ".config/tidewharf-host/config.json").read_text())
        self.assertEqual((config["launch_at_startup"], config["start_minimized"]), (False, True))


class LiveStatusTest(StandInServices):
    """The page learns of a phone joining or leaving from the host's push,
    not from its 3 s poll: proof by timing, since the push runs the poll's
    own refresh."""

    def before_start(self):
        # Every status read of the host runs launchctl once: counted here.
        self.reads = self.root / "reads"
        wrapper = self.root / "bin/launchctl"
        wrapper.parent.mkdir()
        wrapper.write_text(f"#!/bin/sh\necho >> '{self.reads}'\nexec '{DEV / 'bin/launchctl'}' \"$@\"\n")
        wrapper.chmod(0o755)
        self.env["PATH"] = f"{self.root / 'bin'}:{self.env['PATH']}"

    def pill_within(self, word, seconds):
        """Seconds until the pill shows `word`, looked at every 10 ms."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            if self.driver.execute("return document.querySelector('.pill-label').textContent") == word:
                return time.monotonic() - start
            time.sleep(0.01)
        self.fail(f"the pill did not show {word} within {seconds} s")

    def test_joins_and_leaves_show_at_once_and_a_burst_ends_on_the_final_state(self):
        self.dashboard_until("the start button, enabled",
                             lambda s: s["action"] == "启动全部服务" and not s["actionDisabled"], 20)
        self.click("启动全部服务")
        waiting = self.dashboard_until("a pairing code with the bridge on the relay",
                                       lambda s: s["code"] and s["pill"] == "暂无连接", 15)

        # Ten joins and ten leaves: the 3 s poll alone shows a change within
        # a second one time in three, so twenty in a row (a chance of one in
        # three billion) prove the push. A tighter bound proves no more and
        # fails on a loaded machine, where one change took 0.32 s.
        latencies = []
        for _ in range(10):
            phone = subprocess.Popen(["node", str(DEV / "phone/phone.js"), self.relay_url, waiting["code"]],
                                     env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.addCleanup(end_process, phone)
            self.assertEqual(read_line(phone, 15), "paired")
            latencies.append(self.pill_within("已连接", 3.5))
            end_process(phone)
            latencies.append(self.pill_within("暂无连接", 3.5))
        self.assertLess(max(latencies), 1.0, latencies)

        # A hundred writes as fast as they come: a bounded number of status
        # reads (one per 50 ms at most, and the poll), ending on the last
        # file, which says a phone is connected.
        status = self.root / "state/bridge-status.json"
        self.reads.write_text("")
        start = time.monotonic()
        for i in range(100):
            tmp = status.with_name(f".burst.{i}.tmp")
            tmp.write_text(json.dumps({"connectionStatus": "connected", "phone_connected": i % 2 == 1}))
            tmp.rename(status)
        took = time.monotonic() - start
        self.pill_within("已连接", 1)
        time.sleep(0.5)
        reads = len(self.reads.read_text().splitlines())
        self.assertLessEqual(reads, 2 * (int(took / 0.05) + 2) + 2, f"{reads} reads for writes over {took:.3f} s")
        self.assertEqual(self.driver.execute(DASHBOARD)["pill"], "已连接")


def png_size(path):
    """The width and height of a PNG file, or None for anything else."""
    data = path.read_bytes()
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class TrayIconTest(StandInServices):
    """As a user sees the tray with the window hidden: the icon turns blue
    when the bridge starts from the tray menu, green when a phone joins, blue
    again when it leaves and grey when the bridge stops, read as a tray host
    reads it, from the indicator's properties on the session bus."""

    def icon(self):
        answer = gdbus(self.env, self.owner, TRAY_ITEM, "org.freedesktop.DBus.Properties.Get",
                       "org.kde.StatusNotifierItem", "IconName")
        return re.search(r"<'([^']*)'>", answer).group(1)

    def icon_becomes(self, state, timeout=15):
        name = f"io.tidewharf.Host-{state}"
        self.assertTrue(wait_until(lambda: self.icon() == name, timeout), f"the icon stayed {self.icon()}")

    def test_the_icon_follows_the_bridge_and_the_phone(self):
        self.assertTrue(wait_until(lambda: len(main_windows(self.env, self.app_pid)) == 1, 20))
        [window] = main_windows(self.env, self.app_pid)
        request_close(self.env, window)
        self.assertTrue(wait_until(lambda: map_state(self.env, window) == "IsUnMapped", 10))
        menu = TrayMenu(self.env, self.app_pid)
        self.owner = menu.owner

        item = gdbus(self.env, self.owner, TRAY_ITEM, "org.freedesktop.DBus.Properties.GetAll",
                     "org.kde.StatusNotifierItem")
        theme = pathlib.Path(re.search(r"'IconThemePath': <'([^']*)'>", item).group(1))
        # Every state's icon is in the theme folder, at the sizes trays ask for.
        for state in ["stopped", "waiting", "connected", "attention"]:
            for size in [16, 22, 24, 32, 48]:
                self.assertEqual(png_size(theme / f"hicolor/{size}x{size}/apps/io.tidewharf.Host-{state}.png"),
                                 (size, size))
        self.assertEqual(self.icon(), "io.tidewharf.Host-stopped")

        menu.choose("Start All")
        self.icon_becomes("waiting", 30)
        # The phone joins once the bridge is on the relay with a code.
        status, session = self.root / "state/bridge-status.json", self.root / "state/pairing-session.json"

        def on_the_relay():
            return status.is_file() and json.loads(status.read_text()).get("connectionStatus") == "connected"

        self.assertTrue(wait_until(lambda: on_the_relay() and session.is_file(), 15))
        code = json.loads(session.read_text())["pairingCode"]
        phone = subprocess.Popen(["node", str(DEV / "phone/phone.js"), self.relay_url, code],
                                 env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_process, phone)
        self.assertEqual(read_line(phone, 15), "paired")
        self.icon_becomes("connected")
        end_process(phone)
        self.icon_becomes("waiting")
        menu.choose("Stop All")
        self.icon_becomes("stopped")
        self.assertEqual(map_state(self.env, window), "IsUnMapped")


# Which view the page shows, and whether the window is up.
PAGE_VIEW = """
const text = (node) => (node ? node.textContent : null);
return {
  tab: text(document.querySelector('.tab.active')),
  logs: document.querySelector('.logs') !== null,
  visible: document.visibilityState,
};
"""


def bus_names_of(env, pid):
    """The unique session-bus names whose connection belongs to process `pid`."""
    listed = gdbus(env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    names = []
    for name in re.findall(r"'(:[0-9.]+)'", listed):
        try:
            owner_pid = gdbus(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        except subprocess.CalledProcessError:
            continue  # the connection closed meanwhile
        if re.search(r"\buint32 (\d+)", owner_pid).group(1) == str(pid):
            names.append(name)
    return names


class OpenLogsTrayTest(unittest.TestCase):
    """The tray's "Open Logs", chosen over the session bus as a tray host
    does, brings the hidden window back on the page's logs view. The host
    runs under WebDriver, which takes no single-instance name, so its menu is
    found by the process that owns it."""

    def test_open_logs_shows_the_window_on_the_logs_view(self):
        with tempfile.TemporaryDirectory(prefix="tw-open-logs-") as temp:
            env = configured_home_env(pathlib.Path(temp), {"setup_completed": True})
            driver = Driver(env)
            try:
                driver.start_session(BINARY, ["--automation"], "tidewharf-host")
                [app_pid] = children_of(driver.process.pid)
                self.assertTrue(wait_until(lambda: driver.execute(PAGE_VIEW)["tab"] == "首页", 20))

                self.assertTrue(wait_until(lambda: len(main_windows(env, app_pid)) == 1, 20))
                [window] = main_windows(env, app_pid)
                request_close(env, window)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsUnMapped", 10))

                TrayMenu(env, app_pid).choose("Open Logs")
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))
                self.assertTrue(wait_until(lambda: driver.execute(PAGE_VIEW)["logs"], 10),
                                driver.execute(PAGE_VIEW))
                self.assertEqual(driver.execute(PAGE_VIEW), {"tab": "日志", "logs": True, "visible": "visible"})
            finally:
                if driver.session:
                    driver.end_session()
                driver.stop()




class EventOrderTest(AutomationSession):
    """A command's events reach the page before its answer, wherever the command runs."""

    CONFIG = {"setup_completed": True}

    # The command, its arguments, the event it emits.
    CASES = [
        ("show_main_window", {}, "show-qr"),
        ("set_remote_relay_url", {"url": "wss://relay.example.test/order"}, "log-entry"),
        # On the worker pool; the runtime copy beside the executable is current.
        ("refresh_bundled_runtime", {}, "log-entry"),
    ]

    def test_events_come_before_the_answer(self):
        for command, args, event in self.CASES:
            with self.subTest(command=command):
                order = self.driver.execute_async(
                    """
                    const [command, args, event, done] = arguments;
                    const channel = window.__TIDEWHARF__;
                    const order = [];
                    const unlisten = channel.listen(event, () => order.push('event'));
                    channel.invoke(command, args)
                      .then(() => order.push('answer'), (error) => order.push(`error: ${error}`))
                      .then(() => setTimeout(() => { unlisten(); done(order); }, 500));
                    """,
                    command, args, event,
                )
                self.assertEqual(order, ["event", "answer"])


class StartupFailureTest(unittest.TestCase):
    """A start-up that fails part-way tears down what it built without a GLib
    critical warning, which G_DEBUG=fatal-criticals turns into an abort."""

    # Why it fails, the executable and its arguments, how the HOME is spoilt,
    # the line on standard error.
    CASES = [
        ("the page's message handler is refused", ["tidewharf-host-refused-handler"], None,
         "tidewharf-host: cannot register the page's message handler"),
        ("the same, open to automation", ["tidewharf-host-refused-handler", "--automation"], None,
         "tidewharf-host: cannot register the page's message handler"),
        ("the tray icon cannot be made", ["tidewharf-host-refused-tray"], None,
         "tidewharf-host: start-up failed: cannot create the tray icon"),
        ("the embedded page has no entry", ["tidewharf-host-no-page"], None,
         "tidewharf-host: the embedded page has no index.html"),
    ]

    def test_start_up_fails_cleanly(self):
        for why, (executable, *args), spoil, line in self.CASES:
            with self.subTest(why), tempfile.TemporaryDirectory(prefix="tw-failure-") as temp:
                home = pathlib.Path(temp)
                env = dict(temp_home_env(home), G_DEBUG="fatal-criticals")
                if spoil:
                    spoil(home)
                binary = pathlib.Path(BINARY).with_name(executable)
                ended = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(ended.returncode, 1, ended.stderr)
                self.assertIn("\n" + line, "\n" + ended.stderr)
                self.assertNotIn("CRITICAL", ended.stderr)


class QuitActionTest(unittest.TestCase):
    """The running copy quits when asked on the session bus, as the tray's
    "Quit" does, and the next launch runs in its place."""

    def test_the_running_copy_quits_when_asked_and_the_next_launch_runs(self):
        with tempfile.TemporaryDirectory(prefix="tw-quit-") as temp:
            env, first = start_minimised(pathlib.Path(temp))
            second = None
            try:
                running_hidden(self, env, first)
                # As `scripts/run --replace` asks.
                gdbus(env, "io.tidewharf.Host", "/io/tidewharf/Host", "org.gtk.Actions.Activate", "'quit'", "[]", "{}")
                self.assertEqual(first.wait(timeout=10), 0)

                second = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                running_hidden(self, env, second)
                self.assertIsNone(second.poll())
                owner = gdbus(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", "io.tidewharf.Host")
                self.assertEqual(owner.strip(), f"(uint32 {second.pid},)")
            finally:
                for process in (first, second):
                    if process and process.poll() is None:
                        process.terminate()
                        process.wait(timeout=10)


class Xlib:
    """The X display of the tests, through libX11 and the XTEST extension."""

    def __init__(self, env):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(env["DISPLAY"].encode())
        assert self.display, "cannot open the X display"

    def close(self):
        self.x.XCloseDisplay(self.display)

    def press(self, window, chord):
        """Types `chord` ("Control_L+c") into `window` as the keyboard would:
        the X server delivers the keys to the window with the input focus."""
        self.x.XSetInputFocus(self.display, int(window, 16), 2, 0)  # RevertToParent, CurrentTime
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
                 for name in chord.split("+")]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XSync(self.display, 0)



class MenuKeysTest(unittest.TestCase):
    """The application menu's keys in the main window: Ctrl+W closes it as its
    close button does (it hides), Ctrl+Q quits as the tray's "Quit" does."""

    def test_ctrl_w_hides_and_ctrl_q_quits(self):
        with tempfile.TemporaryDirectory(prefix="tw-keys-") as temp:
            env = completed_setup_env(pathlib.Path(temp))
            app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            x = Xlib(env)
            try:
                self.assertTrue(wait_until(lambda: len(main_windows(env, app.pid)) == 1, 20))
                [window] = main_windows(env, app.pid)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))

                x.press(window, "Control_L+w")
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsUnMapped", 10))
                time.sleep(0.5)
                self.assertIsNone(app.poll(), "Ctrl+W must not end the application")

                self.assertEqual(subprocess.run([BINARY], env=env, capture_output=True, timeout=20).returncode, 0)
                self.assertTrue(wait_until(lambda: map_state(env, window) == "IsViewable", 10))
                pressed = time.monotonic()
                x.press(window, "Control_L+q")
                self.assertEqual(app.wait(timeout=10), 0)
                # The tray's "Quit" waits half a second before it ends the application.
                self.assertGreaterEqual(time.monotonic() - pressed, 0.5)
            finally:
                x.close()
                if app.poll() is None:
                    app.terminate()
                    app.wait(timeout=10)


class EditKeysTest(AutomationSession):
    """Cut, copy, paste and select-all in the page's text fields, typed on the
    keyboard while the window has the application menu's keys."""

    CONFIG = {"setup_completed": True}

    # The settings form's two text fields.
    FIELDS = "return [...document.querySelectorAll('input.input')];"

    def setUp(self):
        self.x = Xlib(self.env)
        self.addCleanup(self.x.close)
        [self.window] = main_windows(self.env, self.app_pid)
        self.driver.click(self.driver.find_button("设置"))
        self.assertTrue(wait_until(lambda: len(self.driver.execute(self.FIELDS)) == 2, 10))

    def values(self):
        return self.driver.execute("return [...document.querySelectorAll('input.input')].map((f) => f.value);")

    def keys(self, index, *chords):
        """Clicks text field `index`, then types `chords` into it."""
        self.driver.click(self.driver.execute(self.FIELDS)[index])
        for chord in chords:
            self.x.press(self.window, chord)

    def test_copy_paste_cut_and_select_all(self):
        relay = "wss://relay.example.test/copied"
        first = self.driver.execute(self.FIELDS)[0]
        self.driver.call("POST", f"/element/{first[ELEMENT]}/value", {"text": relay})
        self.assertTrue(wait_until(lambda: self.values()[0] == relay, 5))

        self.keys(0, "Control_L+a", "Control_L+c")
        self.keys(1, "Control_L+v")
        self.assertTrue(wait_until(lambda: self.values() == [relay, relay], 5), self.values())

        # Cut empties the field; what it took pastes back.
        self.keys(1, "Control_L+a", "Control_L+x")
        self.assertTrue(wait_until(lambda: self.values() == [relay, ""], 5), self.values())
        self.keys(1, "Control_L+v", "Control_L+v")
        self.assertTrue(wait_until(lambda: self.values() == [relay, relay + relay], 5), self.values())

# The delay tidewharf-host-quick-release is built with, in seconds.
RELEASE_DELAY = 2
# As /proc names them: the first 15 characters.
WEB_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"


def descendants(pid):
    """Every process below `pid`, at any depth (the web process runs inside the sandbox's bwrap)."""
    found, todo = [], [pid]
    while todo:
        children = children_of(todo.pop())
        found.extend(children)
        todo.extend(children)
    return found


def engine_processes(pid):
    """The names of WebKit's web and network processes below `pid`, sorted."""
    names = []
    for child in descendants(pid):
        try:
            name = pathlib.Path(f"/proc/{child}/comm").read_text().strip()
        except OSError:
            continue
        if name in (WEB_PROCESS, NETWORK_PROCESS):
            names.append(name)
    return sorted(names)


def colours_while_it_comes(env, window, seconds=1.0):
    """The colours of a point in the page's margin, sampled for a while from
    the moment the window shows, before and after the page paints."""
    seen = set()
    deadline = time.monotonic() + seconds
    while True:
        seen.add(pixel(env, window, 4, 320))
        if time.monotonic() > deadline:
            return seen


# What the page shows: its tab, the settings form's relay address, the log's messages.
PAGE_STATE = """
const text = (node) => (node ? node.textContent : null);
const fields = document.querySelectorAll('input.input');
return {
  tab: text(document.querySelector('.tab.active')),
  relay: fields.length ? fields[0].value : null,
  messages: [...document.querySelectorAll('.log-message')].map(text),
};
"""


class ViewReleaseTest(AutomationSession):
    """The web view of a window hidden past the delay goes, with its web
    process, and every show makes it again where the user left it. The copy
    under test releases after RELEASE_DELAY seconds."""

    CONFIG = {"setup_completed": True}
    EXECUTABLE = "tidewharf-host-quick-release"
    DRAFT = "wss://draft.example.test/relay"

    def page(self):
        return self.driver.execute(PAGE_STATE)

    def hide_until_released(self):
        window = shown_main_window(self, self.env, self.app_pid)
        request_close(self.env, window)
        self.assertTrue(wait_until(lambda: map_state(self.env, window) == "IsUnMapped", 10))
        hidden = time.monotonic()
        time.sleep(RELEASE_DELAY / 4)
        still_there = engine_processes(self.app_pid)
        self.assertLess(time.monotonic() - hidden, RELEASE_DELAY, "the machine was too slow to look in time")
        self.assertIn(WEB_PROCESS, still_there, "released within the delay")
        self.assertTrue(wait_until(lambda: WEB_PROCESS not in engine_processes(self.app_pid), 15))

    def show_from_tray(self, label):
        """Chooses `label` in the tray menu; returns the colours the window showed while the page came."""
        TrayMenu(self.env, self.app_pid).choose(label)
        window = shown_main_window(self, self.env, self.app_pid)
        colours = colours_while_it_comes(self.env, window)
        self.driver.switch_to_only_window()
        self.assertTrue(wait_until(lambda: self.page()["tab"] is not None, 20))
        return colours

    def test_1_the_page_comes_back_on_the_view_left_with_the_unsaved_edit(self):
        self.driver.click(self.driver.find_button("设置"))
        self.assertTrue(wait_until(lambda: self.page()["relay"] == "", 10))
        [relay] = self.driver.call("POST", "/elements", {"using": "css selector", "value": "input.input"})[:1]
        self.driver.call("POST", f"/element/{relay[ELEMENT]}/value", {"text": self.DRAFT})
        self.assertTrue(wait_until(lambda: self.page()["relay"] == self.DRAFT, 5))

        self.hide_until_released()
        colours = self.show_from_tray("Show Tidewharf Host")
        # From the first moment, the colour the page paints there (the X
        # server shows the page's background a shade off).
        window = shown_main_window(self, self.env, self.app_pid)
        self.driver.execute_async(PAINTED)
        self.assertEqual(colours, {pixel(self.env, window, 4, 320)})
        self.assertNotEqual(colours, {"#FFFFFF"})
        self.assertTrue(wait_until(lambda: self.page()["relay"] == self.DRAFT, 10), self.page())
        self.assertEqual(self.page()["tab"], "设置")
        # Still an edit of the form only: the host never saw it.
        self.assertEqual(self.driver.execute_async(INVOKE, "get_config", {})["value"]["remote_relay_url"], "")
        self.assertEqual(engine_processes(self.app_pid).count(WEB_PROCESS), 1)

    def test_2_the_log_view_holds_the_lines_written_while_the_page_was_away(self):
        self.hide_until_released()
        # With no relay address the start writes one line and ends.
        TrayMenu(self.env, self.app_pid).choose("Start All")
        self.show_from_tray("Open Logs")
        self.assertTrue(wait_until(lambda: "Starting all processes..." in self.page()["messages"], 10),
                        self.page())
        self.assertEqual(self.page()["tab"], "日志")

    def test_3_a_page_stuck_in_a_loop_is_released_without_its_state(self):
        self.driver.click(self.driver.find_button("设置"))
        self.assertTrue(wait_until(lambda: self.page()["tab"] == "设置", 10))
        # The page's script never returns, so it can never say what it keeps.
        self.driver.execute("setTimeout(() => { for (;;) {} }, 100); return null;")
        time.sleep(0.5)
        window = shown_main_window(self, self.env, self.app_pid)
        request_close(self.env, window)
        # The delay, the host's wait for the state, and WebKit's own grace for
        # a web process that does not end when told.
        self.assertTrue(wait_until(lambda: WEB_PROCESS not in engine_processes(self.app_pid), 30))
        self.show_from_tray("Show Tidewharf Host")
        # Not the settings view with the draft an earlier page kept: the
        # stuck page may have moved on from it, so the page starts afresh.
        self.assertEqual(self.page()["tab"], "首页")
        self.assertEqual(self.driver.execute_async(INVOKE, "get_config", {})["value"]["setup_completed"], True)
        self.assertEqual(engine_processes(self.app_pid).count(WEB_PROCESS), 1)


class ViewReleaseServicesTest(StandInServices):
    """The release waits for the page's commands, and "Show QR" brings the
    page back on its dashboard with the status it reads from the host."""

    EXECUTABLE = "tidewharf-host-quick-release"
    # Longer than the release delay by far.
    START_DELAY_MS = 6000

    def test_a_command_waiting_for_its_answer_holds_the_view(self):
        self.dashboard_until("the start button, enabled",
                             lambda s: s["action"] == "启动全部服务" and not s["actionDisabled"], 20)
        self.click("设置")
        self.driver.execute("window.__TIDEWHARF__.invoke('start_all'); return null;")
        window = shown_main_window(self, self.env, self.app_pid)
        request_close(self.env, window)
        self.assertTrue(wait_until(lambda: map_state(self.env, window) == "IsUnMapped", 10))
        asked = time.monotonic()

        # Hidden past the delay, but the page waits for the start.
        time.sleep(RELEASE_DELAY + 1.5)
        self.assertIn(WEB_PROCESS, engine_processes(self.app_pid))
        self.assertLess(time.monotonic() - asked, self.START_DELAY_MS / 1000,
                        "the machine was too slow to look in time")
        self.assertEqual(self.launchctl_pids(), [], "the bridge started before the look")

        # Once answered, the view goes; the bridge runs by then.
        self.assertTrue(wait_until(lambda: WEB_PROCESS not in engine_processes(self.app_pid), 30))
        [daemon] = self.launchctl_pids()
        self.assertTrue(process_runs(int(daemon)), daemon)

        TrayMenu(self.env, self.app_pid).choose("Show QR")
        shown_main_window(self, self.env, self.app_pid)
        self.driver.switch_to_only_window()
        # The settings view was left; "Show QR" wins, and the bridge this
        # page never saw starting shows as running.
        shown = self.dashboard_until("the dashboard with the bridge running",
                                     lambda s: s["cards"].get("Bridge 服务") == "运行中", 15)
        self.assertEqual(self.driver.execute(PAGE_STATE)["tab"], "首页")
        self.assertEqual(shown["action"], "停止全部服务")


class ViewReleaseLaunchTest(unittest.TestCase):
    """A normal launch, without WebDriver: a window that starts minimised has
    no web engine until it shows; hidden past the delay, the web and the
    network process both go; a second launch brings the page back, which
    answers again."""

    def test_no_engine_while_hidden_and_the_page_answers_after_each_show(self):
        with tempfile.TemporaryDirectory(prefix="tw-release-") as temp:
            env = configured_home_env(pathlib.Path(temp), {"start_minimized": True, "setup_completed": True})
            env["G_MESSAGES_DEBUG"] = "tidewharf-host"
            binary = str(pathlib.Path(BINARY).with_name("tidewharf-host-quick-release"))
            # GLib writes debug lines to standard output.
            app = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(app.stdout.close)
            answers = []
            threading.Thread(target=lambda: answers.extend(
                line for line in app.stdout if "first command answered" in line), daemon=True).start()
            try:
                running_hidden(self, env, app)
                time.sleep(1)
                self.assertEqual(engine_processes(app.pid), [])
                self.assertEqual(answers, [])

                for shown in (1, 2):
                    with self.subTest(show=shown):
                        self.assertEqual(subprocess.run([binary], env=env, capture_output=True,
                                                        timeout=20).returncode, 0)
                        window = shown_main_window(self, env, app.pid)
                        self.assertTrue(wait_until(lambda: len(answers) == shown, 20), answers)
                        self.assertEqual(engine_processes(app.pid), [NETWORK_PROCESS, WEB_PROCESS])
                        request_close(env, window)
                        self.assertTrue(wait_until(lambda: engine_processes(app.pid) == [], 15),
                                        engine_processes(app.pid))
                self.assertIsNone(app.poll())
            finally:
                app.terminate()
                app.wait(timeout=10)


class StartupOrderTest(unittest.TestCase):
    """The order of a launch's first steps, as the developer log tells them:
    a window that shows at start-up asks for its page before the window is
    built, so that WebKit starts its processes while GTK builds and maps the
    window; one that starts minimised builds its window and asks for no page
    until it first shows."""

    STEPS = ("page requested", "main window built", "main loop running", "first command answered")

    def launch(self, config):
        temp = tempfile.TemporaryDirectory(prefix="tw-order-")
        self.addCleanup(temp.cleanup)
        env = configured_home_env(pathlib.Path(temp.name), {"setup_completed": True, **config})
        env["G_MESSAGES_DEBUG"] = "tidewharf-host"
        # GLib writes debug lines to standard output.
        app = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(app.stdout.close)
        self.addCleanup(app.wait, timeout=10)
        self.addCleanup(app.terminate)
        steps = []
        threading.Thread(target=lambda: steps.extend(
            step for line in app.stdout for step in self.STEPS if line.rstrip().endswith(": " + step)),
            daemon=True).start()
        return env, app, steps

    def test_a_shown_window_asks_for_its_page_before_it_is_built(self):
        _, _, steps = self.launch({})
        self.assertTrue(wait_until(lambda: "first command answered" in steps, 30), steps)
        self.assertEqual(steps, list(self.STEPS))

    def test_a_minimised_window_asks_for_its_page_when_it_shows(self):
        env, app, steps = self.launch({"start_minimized": True})
        running_hidden(self, env, app)
        # The debug lines come through a pipe and a reader thread.
        self.assertTrue(wait_until(lambda: len(steps) >= 2, 10), steps)
        self.assertEqual(steps, ["main window built", "main loop running"])
        self.assertEqual(subprocess.run([BINARY], env=env, capture_output=True, timeout=20).returncode, 0)
        self.assertTrue(wait_until(lambda: "first command answered" in steps, 30), steps)
        self.assertEqual(steps, ["main window built", "main loop running", "page requested", "first command answered"])


def web_process(pid):
    """The id of the web process below `pid`, or None."""
    for child in descendants(pid):
        try:
            if pathlib.Path(f"/proc/{child}/comm").read_text().strip() == WEB_PROCESS:
                return child
        except OSError:
            continue
    return None


class TrayMenuPrewarmTest(unittest.TestCase):
    """The tray menu's opening starts the page while the window stays
    hidden, so that a show chosen from it finds the page on its way; a menu
    closed without a show leaves no engine behind. Without WebDriver, on the
    copy that releases after RELEASE_DELAY seconds, in a window that starts
    minimised: its first page comes from the menu."""

    # The host's wait, after the menu closes, for the choice to arrive.
    MENU_CLOSE_GRACE = 2

    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="tw-prewarm-")
        self.addCleanup(temp.cleanup)
        self.env = configured_home_env(pathlib.Path(temp.name), {"start_minimized": True, "setup_completed": True})
        self.env["G_MESSAGES_DEBUG"] = "tidewharf-host"
        binary = str(pathlib.Path(BINARY).with_name("tidewharf-host-quick-release"))
        # GLib writes debug lines to standard output.
        self.app = subprocess.Popen([binary], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
        self.addCleanup(self.app.stdout.close)
        self.addCleanup(self.app.wait, timeout=10)
        self.addCleanup(self.app.terminate)
        self.answers = []
        threading.Thread(target=lambda: self.answers.extend(
            line for line in self.app.stdout if "first command answered" in line), daemon=True).start()
        running_hidden(self, self.env, self.app)
        self.menu = TrayMenu(self.env, self.app.pid)

    def hidden(self):
        return [w for w in main_windows(self.env, self.app.pid) if map_state(self.env, w) == "IsViewable"] == []

    def test_a_menu_closed_without_a_show_takes_its_page_away_again(self):
        for opening in (1, 2):
            with self.subTest(opening=opening):
                self.menu.opened()
                # The page loads and answers while the window stays hidden.
                self.assertTrue(wait_until(lambda: len(self.answers) == opening, 20), self.answers)
                self.assertIn(WEB_PROCESS, engine_processes(self.app.pid))
                self.assertTrue(self.hidden())
                self.menu.closed()
                self.assertTrue(wait_until(lambda: engine_processes(self.app.pid) == [], 15),
                                engine_processes(self.app.pid))
                self.assertTrue(self.hidden())

    def test_the_show_chosen_from_the_menu_finds_its_page(self):
        # A tray host may report the close before the click, or after it.
        for events in (("clicked", "closed"), ("closed", "clicked")):
            with self.subTest(events=events):
                self.menu.opened()
                self.assertTrue(wait_until(lambda: web_process(self.app.pid) is not None, 20))
                loading = web_process(self.app.pid)
                for event in events:
                    if event == "clicked":
                        self.menu.choose("Show Tidewharf Host")
                    else:
                        self.menu.closed()
                window = shown_main_window(self, self.env, self.app.pid)
                time.sleep(self.MENU_CLOSE_GRACE + 1)
                # The page the menu started is the one shown, and it stays.
                self.assertEqual(web_process(self.app.pid), loading)
                self.assertTrue(wait_until(lambda: len(self.answers) >= 1, 20))
                request_close(self.env, window)
                self.assertTrue(wait_until(lambda: engine_processes(self.app.pid) == [], 15),
                                engine_processes(self.app.pid))


RELEASE_TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools/release/tw-release"
# The record of the names a package installed, beside its executable.
RECORD = "tidewharf-host.files.json"


def release_tool(*args):
    return subprocess.run([sys.executable, str(RELEASE_TOOL), *map(str, args)], check=True, capture_output=True,
                          text=True, timeout=60).stdout


def tree_of(folder):
    """Every path under `folder` with its file's bytes (None for a folder)."""
    return {str(path.relative_to(folder)): None if path.is_dir() else path.read_bytes()
            for path in sorted(folder.rglob("*"))}


class UpdateRestartTest(unittest.TestCase):
    """An update installed from the page of a real window: a copy of the
    application, in a folder of its own as a user installs it, is offered a
    newer release on a loopback feed signed with the test's key. A release
    that starts takes over in a new process and window; one that exits at
    once is undone, and the running copy stays usable."""

    EXECUTABLE = "tidewharf-host-loopback-updater"
    CURRENT = "1.0.0"
    NEXT = "2.0.0"

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="tw-update-")
        root = pathlib.Path(cls.temp.name)
        cls.keys, cls.ca, cls.site = root / "keys", root / "ca", root / "site"
        cls.pubkey = release_tool("keygen", "--dir", cls.keys).strip()
        release_tool("ca", "--dir", cls.ca)
        cls.site.mkdir()
        port_file = root / "port"
        cls.server = subprocess.Popen([sys.executable, str(RELEASE_TOOL), "serve", "--dir", cls.site, "--cert",
                                       cls.ca / "server.pem", "--key", cls.ca / "server.key", "--port", "0",
                                       "--port-file", port_file], stdin=subprocess.DEVNULL)
        assert wait_until(port_file.exists, 20), "the release server did not start"
        cls.base_url = f"https://127.0.0.1:{port_file.read_text()}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.temp.cleanup()

    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="tw-update-case-")
        self.addCleanup(temp.cleanup)
        self.root = pathlib.Path(temp.name)
        # As `cmake --install` lays it out: the executable with bundled/
        # beside it, in a folder of its own, with the record of its names.
        self.app = self.root / "lib/tidewharf-host"
        self.app.mkdir(parents=True)
        built = pathlib.Path(BINARY).parent
        shutil.copy2(built / self.EXECUTABLE, self.app / "tidewharf-host")
        shutil.copytree(built / "bundled", self.app / "bundled", symlinks=True)
        record = {"files": ["bundled", "tidewharf-host", RECORD]}
        (self.app / RECORD).write_text(json.dumps(record, separators=(",", ":")))
        self.installed = tree_of(self.app)
        (self.root / "home").mkdir()
        self.env = completed_setup_env(self.root / "home")

    def publish(self, name, folder):
        """Signs a release of `folder` as version NEXT, served under `name`/; returns its feed."""
        url = f"{self.base_url}{name}/"
        release_tool("make", "--app-dir", folder, "--version", self.NEXT, "--secret-key",
                     self.keys / "minisign.key", "--base-url", url, "--out", self.site / name)
        return url + "feed.json"

    def start(self, feed):
        """The installed copy under WebDriver, its updater on `feed`; returns its pid once its window shows."""
        setup = self.root / "updater.json"
        setup.write_text(json.dumps({"endpoints": [feed], "pubkey": self.pubkey, "current_version": self.CURRENT,
                                     "executable": str(self.app / "tidewharf-host"),
                                     "ca_file": str(self.ca / "ca.pem"), "confirm_seconds": 30}))
        self.env["TW_TEST_UPDATER_SETUP"] = str(setup)
        self.driver = Driver(self.env)
        self.addCleanup(self.driver.stop)
        self.driver.start_session(str(self.app / "tidewharf-host"), ["--automation"], "tidewharf-host")
        self.addCleanup(lambda: self.driver.session and self.driver.end_session())
        [pid] = children_of(self.driver.process.pid)
        shown_main_window(self, self.env, pid)
        return pid

    def beside_app(self):
        """What the application folder's parent holds: the folder, and the install lock that stays."""
        return sorted(entry.name for entry in self.app.parent.iterdir())

    def end_later(self, pid):
        """Ends `pid`, which is not our child, when the test ends."""
        def end():
            if process_runs(pid):
                os.kill(pid, signal.SIGTERM)
                if not wait_until(lambda: not process_runs(pid), 10):
                    os.kill(pid, signal.SIGKILL)
        self.addCleanup(end)

    def test_a_release_that_starts_takes_over(self):
        folder = self.root / "next"
        shutil.copytree(self.app, folder, symlinks=True)
        (folder / "VERSION").write_text(self.NEXT)
        old = self.start(self.publish("starts", folder))

        # As a user does: the page's own check shows the banner.
        install = None
        deadline = time.monotonic() + 20
        while install is None:
            try:
                install = self.driver.find_button("安装更新")
            except WebDriverError:
                self.assertLess(time.monotonic(), deadline, "the page never offered the update")
                time.sleep(0.1)
        self.driver.click(install)

        def new_copy():
            return [pid for pid in processes_of(self.app / "tidewharf-host") if pid != old]

        self.assertTrue(wait_until(lambda: len(new_copy()) == 1, 30), "no new copy started")
        [new] = new_copy()
        self.end_later(new)
        # The old copy ends once the new one confirmed, having removed the previous version.
        self.assertTrue(wait_until(lambda: not process_runs(old), 40), "the old copy still runs")
        # Its session went with it.
        self.driver.session = None
        self.assertEqual(self.beside_app(), [".tidewharf-host.lock", "tidewharf-host"])
        self.assertEqual((self.app / "VERSION").read_text(), self.NEXT)
        self.assertEqual(json.loads((self.app / RECORD).read_text()),
                         {"files": ["VERSION", "bundled", "tidewharf-host", RECORD]})
        self.assertTrue(process_runs(new))
        shown_main_window(self, self.env, new)
        self.assertIsNotNone(tray_owner(self.env, new))

    def test_a_release_that_exits_at_once_is_undone(self):
        folder = self.root / "next"
        folder.mkdir()
        (folder / "tidewharf-host").write_text("#!/bin/sh\nexit 3\n")
        (folder / "tidewharf-host").chmod(0o755)
        old = self.start(self.publish("exits", folder))

        # Asked without waiting: the answer comes after the restart was tried.
        self.driver.execute(
            """
            window.__TIDEWHARF__.invoke('install_update', {}).then(
              (value) => { window.installAnswer = { value }; },
              (error) => { window.installAnswer = { error }; });
            return null;
            """)
        answer = None
        deadline = time.monotonic() + 60
        while answer is None and time.monotonic() < deadline:
            answer = self.driver.execute("return window.installAnswer ?? null;")
            time.sleep(0.1)
        self.assertEqual(answer, {"error": "update install failed: the new version did not start (it exited with "
                                           "status 3); the previous version was put back"})

        self.assertTrue(process_runs(old))
        self.assertEqual(processes_of(self.app / "tidewharf-host"), [old])
        self.assertEqual(self.beside_app(), [".tidewharf-host.lock", "tidewharf-host"])
        self.assertEqual(tree_of(self.app), self.installed)
        # The window is back and the page still talks to the same host.
        window = shown_main_window(self, self.env, old)
        self.assertEqual(main_windows(self.env, old), [window])
        logs = self.driver.execute_async(INVOKE, "get_logs", {})["value"]
        self.assertIn(("error", f"The new version did not start (it exited with status 3); Tidewharf Host "
                                f"{self.CURRENT} was put back"), [(line["level"], line["message"]) for line in logs])
        self.assertIsNotNone(tray_owner(self.env, old))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
