"""The installed application: `cmake --install` into a temporary prefix, and
the Debian package CPack makes, unpacked with `dpkg-deb -x` into a temporary
root and started from there under Xvfb. Both use the build's own outputs;
nothing is rebuilt. Run by CTest (see CMakeLists.txt):

    install_test.py BUILD_DIR PROJECT_VERSION GROUP
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests/window"))

from webdriver import Driver  # noqa: E402
from window_test import gdbus, main_windows, png_size, temp_home_env, wait_until  # noqa: E402

BUILD = None
VERSION = None

APP_ID = "io.tidewharf.Host"
APP_DIR = "lib/tidewharf-host"
EXECUTABLE = "tidewharf-host"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
TRAY_ICON_SIZES = [16, 22, 24, 32, 48]
TRAY_STATES = ["stopped", "waiting", "connected", "attention"]
TRAY_ITEM = "/org/ayatana/NotificationItem/tidewharf_host"
TRAY_MENU = TRAY_ITEM + "/Menu"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **kwargs)


def files_under(root):
    """Relative path -> (mode, contents) of every file under `root`."""
    return {path.relative_to(root).as_posix(): (path.stat().st_mode, path.read_bytes())
            for path in sorted(root.rglob("*")) if path.is_file()}


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def appstream_issues(output):
    """The tags of the issues appstreamcli reports, with their severity letter."""
    return sorted(re.findall(r"^\s*([EWIP]): \S+: ([a-z0-9-]+)", output, re.MULTILINE))


class InstalledTree:
    """What every installed tree holds; `cls.prefix` is its prefix."""

    prefix = None

    def test_application_folder_holds_the_executable_and_bundled(self):
        app_dir = self.prefix / APP_DIR
        executable = app_dir / EXECUTABLE
        self.assertTrue(executable.is_file() and not executable.is_symlink())
        self.assertTrue(os.access(executable, os.X_OK))
        self.assertEqual(executable.read_bytes()[:4], b"\x7fELF")
        self.assertEqual(sorted(p.name for p in app_dir.iterdir()), ["bundled", EXECUTABLE])
        # The service check's stand-in launchctl, for a machine without launchd.
        launchctl = app_dir / "bundled/bin/launchctl"
        self.assertTrue(os.access(launchctl, os.X_OK))
        self.assertEqual(launchctl.read_bytes(), (SOURCE / "dev/bin/launchctl").read_bytes())
        # The build's component tree, file for file with its permission bits.
        self.assertEqual(files_under(app_dir / "bundled"), files_under(BUILD / "bin/bundled"))

    def test_bin_holds_only_a_relative_link_to_the_executable(self):
        self.assertEqual([p.name for p in (self.prefix / "bin").iterdir()], [EXECUTABLE])
        link = self.prefix / "bin" / EXECUTABLE
        self.assertTrue(link.is_symlink())
        # Relative, so that it holds wherever the tree is unpacked.
        self.assertFalse(os.path.isabs(os.readlink(link)))
        self.assertEqual(link.resolve(), (self.prefix / APP_DIR / EXECUTABLE).resolve())

    def test_desktop_entry_passes_desktop_file_validate(self):
        path = self.prefix / f"share/applications/{APP_ID}.desktop"
        checked = run(["desktop-file-validate", str(path)])
        # Not even a hint.
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Tidewharf Host")
        self.assertEqual(entry["Icon"], APP_ID)
        # The application takes no arguments; the launcher finds it in bin/.
        self.assertEqual(entry["Exec"], EXECUTABLE)
        self.assertEqual(entry.get("DBusActivatable", "false"), "false")

    def test_icon_in_the_hicolor_theme_at_every_size(self):
        theme = self.prefix / "share/icons/hicolor"
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(theme / f"{size}x{size}/apps/{APP_ID}.png"), (size, size))
        self.assertEqual((theme / f"scalable/apps/{APP_ID}.svg").read_bytes(), (SOURCE / "ui/icon.svg").read_bytes())
        self.assertEqual(sorted(p.name for p in theme.iterdir()),
                         sorted({f"{size}x{size}" for size in ICON_SIZES + TRAY_ICON_SIZES} | {"scalable"}))

    def test_tray_icons_in_the_hicolor_theme_one_a_state(self):
        theme = self.prefix / "share/icons/hicolor"
        for state in TRAY_STATES:
            name = f"{APP_ID}-{state}"
            for size in TRAY_ICON_SIZES:
                with self.subTest(state=state, size=size):
                    self.assertEqual(png_size(theme / f"{size}x{size}/apps/{name}.png"), (size, size))
            self.assertEqual((theme / f"scalable/apps/{name}.svg").read_bytes(),
                             (SOURCE / f"packaging/tray-icons/{name}.svg").read_bytes())

    def test_metainfo_passes_appstreamcli_validate(self):
        path = self.prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
        checked = run(["appstreamcli", "validate", "--no-net", "--strict", "--pedantic", str(path)])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # The one pedantic hint: the id is the application id, which has a
        # capital letter, as the D-Bus name and the desktop entry's name do.
        self.assertEqual(appstream_issues(checked.stdout), [("P", "cid-contains-uppercase-letter")])
        # The tree as a whole: the desktop entry it launches is there.
        tree = run(["appstreamcli", "validate-tree", "--no-net", "--strict", str(self.prefix)])
        self.assertEqual(tree.returncode, 0, tree.stdout + tree.stderr)

        component = ET.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), "Tidewharf Host")
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), EXECUTABLE)
        [release] = component.findall("releases/release")
        self.assertEqual(release.get("version"), VERSION)
        self.assertRegex(release.get("date"), r"^\d{4}-\d{2}-\d{2}$")


class InstallTest(InstalledTree, unittest.TestCase):
    """`cmake --install BUILD --prefix PREFIX`."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="tw-install-")
        cls.prefix = pathlib.Path(cls.temp.name) / "prefix"
        installed = run(["cmake", "--install", str(BUILD), "--prefix", str(cls.prefix)])
        assert installed.returncode == 0, installed.stdout + installed.stderr

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()


def quit_from_tray(env):
    """Chooses "Quit" in the tray menu, as a tray host does."""
    owner = gdbus(env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                  APP_ID).split("'")[1]
    layout = gdbus(env, owner, TRAY_MENU, "com.canonical.dbusmenu.GetLayout", "0", "-1", '["label"]')
    item = re.search(r"<\((\d+), \{'label': <'Quit'>\}", layout).group(1)
    gdbus(env, owner, TRAY_MENU, "com.canonical.dbusmenu.Event", item, "clicked", "<0>", "0")


class DebianPackageTest(InstalledTree, unittest.TestCase):
    """`cpack -G DEB`, unpacked with `dpkg-deb -x`; the tree checks above run on its /usr."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="tw-deb-")
        temp = pathlib.Path(cls.temp.name)
        packed = run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-G", "DEB", "-B", str(temp / "out")])
        assert packed.returncode == 0, packed.stdout + packed.stderr
        [cls.package] = (temp / "out").glob("*.deb")
        cls.root = temp / "root"
        unpacked = run(["dpkg-deb", "-x", str(cls.package), str(cls.root)])
        assert unpacked.returncode == 0, unpacked.stderr
        cls.prefix = cls.root / "usr"
        cls.home = temp / "home"
        cls.home.mkdir()
        cls.env = temp_home_env(cls.home)
        # What a launcher does with the desktop entry's Exec: look it up on PATH.
        cls.env["PATH"] = f"{cls.prefix / 'bin'}:{cls.env.get('PATH', '/usr/bin:/bin')}"

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "--field", str(self.package), name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tidewharf-host")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), run(["dpkg", "--print-architecture"]).stdout.strip())
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        # Found by dpkg-shlibdeps from the executable's libraries.
        depends = [entry.split()[0] for entry in self.field("Depends").split(", ")]
        for library in ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1", "libc6"]:
            self.assertIn(library, depends)
        self.assertEqual(self.package.name, f"tidewharf-host_{VERSION}_{self.field('Architecture')}.deb")

    def test_only_usr_in_the_package(self):
        self.assertEqual([p.name for p in self.root.iterdir()], ["usr"])

    def test_packaged_application_starts_as_the_desktop_entry_says_and_quits(self):
        entry = desktop_entry(self.prefix / f"share/applications/{APP_ID}.desktop")
        config_dir = self.home / ".config/tidewharf-host"
        config_dir.mkdir(parents=True)
        (config_dir / "config.json").write_text(json.dumps({"setup_completed": True}))
        program = shutil.which(entry["Exec"], path=self.env["PATH"])
        self.assertEqual(program, str(self.prefix / "bin" / EXECUTABLE))
        # From a folder with no component tree near it, where development
        # mode would find none.
        app = subprocess.Popen([entry["Exec"]], env=self.env, cwd=self.home, stdout=subprocess.DEVNULL)
        try:
            def shown_or_ended():
                return app.poll() is not None or len(main_windows(self.env, app.pid)) == 1

            self.assertTrue(wait_until(shown_or_ended, 30), "the main window did not appear")
            self.assertIsNone(app.poll(), "the application ended before showing its window")
            self.assertEqual(pathlib.Path(f"/proc/{app.pid}/exe").resolve(), self.prefix / APP_DIR / EXECUTABLE)
            # Desktops match the window to its entry through its WM_CLASS.
            [window] = main_windows(self.env, app.pid)
            wm_class = run(["xprop", "-id", window, "WM_CLASS"], env=self.env).stdout
            self.assertEqual(re.findall(r'"([^"]*)"', wm_class)[0], entry["StartupWMClass"])
            # Packaged mode: the runtime copy is made from the bundled/ beside
            # the executable, found through the link in bin/.
            runtime_manifest = config_dir / "runtime/tidewharf-bundle.json"
            self.assertTrue(wait_until(runtime_manifest.is_file, 20), "no runtime copy was made")
            self.assertEqual(runtime_manifest.read_bytes(),
                             (self.prefix / APP_DIR / "bundled/tidewharf-bundle.json").read_bytes())

            # The tray finds its icons in the package's theme, from the executable.
            owner = gdbus(self.env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.GetNameOwner", APP_ID).split("'")[1]
            item = gdbus(self.env, owner, TRAY_ITEM, "org.freedesktop.DBus.Properties.GetAll",
                         "org.kde.StatusNotifierItem")
            self.assertIn(f"'IconThemePath': <'{self.prefix / 'share/icons'}'>", item)
            self.assertIn(f"'IconName': <'{APP_ID}-stopped'>", item)

            quit_from_tray(self.env)
            self.assertEqual(app.wait(timeout=15), 0)
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()

    def test_packaged_application_page_answers(self):
        with tempfile.TemporaryDirectory(prefix="tw-deb-page-") as temp:
            env = dict(temp_home_env(pathlib.Path(temp)), PATH=self.env["PATH"])
            driver = Driver(env)
            try:
                driver.start_session(str(self.prefix / "bin" / EXECUTABLE), ["--automation"], EXECUTABLE)
                self.assertTrue(wait_until(lambda: driver.execute("return document.readyState") == "complete", 20))
                answer = driver.execute_async(
                    "const done = arguments[0];"
                    "window.__TIDEWHARF__.invoke('get_config').then((config) => done({ config }),"
                    " (error) => done({ error }));"
                )
                self.assertEqual(answer["config"]["setup_completed"], False)
                self.assertEqual(driver.end_session(), {"value": None})
            finally:
                driver.stop()

    def test_packaged_bridge_starts_shows_its_code_and_stops_without_launchctl_on_path(self):
        """As a new user: a relay URL in the settings, "启动全部服务" pressed,
        the pairing code shown, then "停止全部服务". No launchd here: the
        service check runs the package's own stand-in."""
        with tempfile.TemporaryDirectory(prefix="tw-deb-bridge-") as temp:
            home = pathlib.Path(temp)
            env = dict(temp_home_env(home), PATH=f"{self.prefix / 'bin'}:/usr/bin:/bin")
            self.assertIsNone(shutil.which("launchctl", path=env["PATH"]))
            for name in ["TIDEWHARF_LAUNCHD_DIR", "TIDEWHARF_DEVICE_STATE_DIR"]:
                env.pop(name, None)
            relay = subprocess.Popen(["node", str(SOURCE / "dev/components/relay/server.js")],
                                     stdout=subprocess.PIPE, text=True, env=env)
            driver = Driver(env)
            try:
                relay_url = relay.stdout.readline().strip()
                self.assertTrue(relay_url.startswith("ws://127.0.0.1:"), relay_url)
                config_dir = home / ".config/tidewharf-host"
                config_dir.mkdir(parents=True)
                (config_dir / "config.json").write_text(
                    json.dumps({"remote_relay_url": relay_url, "setup_completed": True}))
                driver.start_session(str(self.prefix / "bin" / EXECUTABLE), ["--automation"], EXECUTABLE)
                driver.call("POST", "/timeouts", {"script": 60000})
                self.assertTrue(wait_until(lambda: driver.execute("return document.readyState") == "complete", 20))

                def status():
                    return driver.execute_async(
                        "const done = arguments[0];"
                        "window.__TIDEWHARF__.invoke('get_status').then(done, (error) => done({ error }));")

                def page_text():
                    return driver.execute("return document.body.innerText")

                self.assertTrue(wait_until(lambda: "启动全部服务" in page_text(), 20))
                # The start installs the bridge's npm packages first.
                driver.click(driver.find_button("启动全部服务"))
                self.assertTrue(wait_until(lambda: status().get("pairing_code") is not None, 150),
                                f"no pairing code: {status()}")
                running = status()
                self.assertEqual((running["bridge"], running["relay_url"]), ("running", relay_url))
                # The page polls the status every 3 s.
                self.assertTrue(wait_until(lambda: running["pairing_code"] in page_text(), 20), page_text())
                self.assertTrue((home / ".config/tidewharf-host/runtime/tidewharf-bridge/node_modules/ws").is_dir())

                driver.click(driver.find_button("停止全部服务"))
                self.assertTrue(wait_until(lambda: status().get("bridge") == "stopped", 30), f"{status()}")
                self.assertTrue(wait_until(lambda: "启动全部服务" in page_text(), 20))
                self.assertEqual(driver.end_session(), {"value": None})
            finally:
                driver.stop()
                # Whatever happened above, no bridge outlives the test.
                bridge = home / ".config/tidewharf-host/runtime/tidewharf-bridge/bin/tidewharf.js"
                if bridge.is_file():
                    subprocess.run(["node", str(bridge), "stop"], env=env, cwd=temp, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
                relay.terminate()
                relay.wait()
                relay.stdout.close()


if __name__ == "__main__":
    BUILD = pathlib.Path(sys.argv.pop(1)).resolve()
    VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
