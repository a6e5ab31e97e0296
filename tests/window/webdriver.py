"""A small W3C WebDriver client over HTTP, enough for the window tests.

It talks only to the WebKitWebDriver it starts on a loopback port.
"""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The key of an element reference in W3C WebDriver answers.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Driver:
    """WebKitWebDriver as a child process, and one session on it."""

    def __init__(self, env, cwd=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        # The browser it starts inherits its environment and working directory.
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env,
            cwd=cwd,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        self.session = None
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: HTTP {error.code}: {detail}") from None

    def start_session(self, binary, args, browser_name, timeout=60):
        answer = self.request(
            "POST",
            "/session",
            {
                "capabilities": {
                    "alwaysMatch": {
                        "browserName": browser_name,
                        "webkitgtk:browserOptions": {"binary": binary, "args": args},
                    }
                }
            },
            timeout=timeout,
        )
        self.session = answer["value"]["sessionId"]
        self.call("POST", "/timeouts", {"script": 20000})

    def call(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)["value"]

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find_button(self, label):
        """The first button whose text is `label`, as a WebDriver element reference."""
        return self.call("POST", "/element", {"using": "xpath", "value": f"//button[normalize-space()='{label}']"})

    def click(self, element):
        self.call("POST", f"/element/{element[ELEMENT]}/click", {})

    def switch_to_only_window(self, timeout=20):
        """Makes the application's one browsing context the session's current
        one, once it has one; returns its handle. A host that made its web
        view again has a new browsing context, and the old one is gone."""
        deadline = time.monotonic() + timeout
        while True:
            handles = self.call("GET", "/window/handles")
            if len(handles) == 1:
                self.call("POST", "/window", {"handle": handles[0]})
                return handles[0]
            if time.monotonic() > deadline:
                raise WebDriverError(f"the application has {len(handles)} browsing contexts, not one")
            time.sleep(0.05)

    def end_session(self):
        session, self.session = self.session, None
        return self.request("DELETE", f"/session/{session}")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
