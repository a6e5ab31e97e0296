"""The X windows of the application as the X server shows them, for the
window tests and the benchmark: finding the main window, its map state, a
close request as a window manager sends it, and the colour of one point."""

import ctypes
import re
import subprocess


def main_windows(env, pid):
    """The X windows of process `pid` titled like the main window, at its size of 480 x 640."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        if '"Tidewharf Host"' not in line or " 480x640+" not in line:
            continue
        window = line.split()[0]
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], env=env, capture_output=True, text=True)
        if owner.stdout.strip().endswith(f"= {pid}"):
            found.append(window)
    return found


def map_state(env, window):
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
    return next(line.split(":")[1].strip() for line in info.splitlines() if "Map State" in line)


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                # XEvent is a union 24 longs wide.
                ("pad", ctypes.c_long * 12)]


def request_close(env, window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user clicks the close button."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(env["DISPLAY"].encode())
    assert display, "cannot open the X display"
    event = XClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window, 16)
    event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, event.window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def pixel(env, window, x, y):
    """The colour at (x, y) of `window` as the X server shows it, as #RRGGBB."""
    shown = subprocess.run(["import", "-window", window, "-crop", f"1x1+{x}+{y}", "+repage", "txt:-"], env=env,
                           capture_output=True, text=True, timeout=30).stdout
    return re.search(r"#[0-9A-F]{6}", shown).group(0)
