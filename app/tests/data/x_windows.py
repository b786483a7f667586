#!/usr/bin/python3
# Acts on X windows as a window manager and a keyboard would. Window ids are hexadecimal, as
# xwininfo prints them.
#   close <id>...            a WM_DELETE_WINDOW client message to each, as a close button sends
#   control-key <id> <key>   the input focus, then the key ("q") pressed and released with Control
#   focus <id>               the input focus, as a click on the window gives it
import ctypes
import sys

# The fields every X event starts with; each event below is padded to an XEvent's 24 longs.
EVENT_HEAD = [
    ("type", ctypes.c_int),
    ("serial", ctypes.c_ulong),
    ("send_event", ctypes.c_int),
    ("display", ctypes.c_void_p),
    ("window", ctypes.c_ulong),
]


class ClientMessage(ctypes.Structure):
    _fields_ = EVENT_HEAD + [
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
        ("pad", ctypes.c_long * 12),
    ]


class KeyEvent(ctypes.Structure):
    _fields_ = EVENT_HEAD + [
        ("root", ctypes.c_ulong),
        ("subwindow", ctypes.c_ulong),
        ("time", ctypes.c_ulong),
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("x_root", ctypes.c_int),
        ("y_root", ctypes.c_int),
        ("state", ctypes.c_uint),
        ("keycode", ctypes.c_uint),
        ("same_screen", ctypes.c_int),
        ("pad", ctypes.c_long * 16),
    ]


def load_x11():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def close(x11, display, windows):
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in windows:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = protocols
        event.format = 32
        event.data[0] = delete
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))


def control_key(x11, display, window, key):
    keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
    x11.XSetInputFocus(display, window, 1, 0)  # RevertToPointerRoot, CurrentTime
    x11.XSync(display, 0)
    control_mask = 1 << 2
    for kind, mask in ((2, 1), (3, 2)):  # KeyPress and KeyRelease, with their event masks
        event = KeyEvent()
        event.type = kind
        event.display = display
        event.window = window
        event.root = x11.XDefaultRootWindow(display)
        event.same_screen = 1
        event.state = control_mask
        event.keycode = keycode
        x11.XSendEvent(display, window, 1, mask, ctypes.byref(event))
        x11.XSync(display, 0)


def main():
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "close":
        close(x11, display, [int(text, 16) for text in arguments])
    elif command == "focus":
        x11.XSetInputFocus(display, int(arguments[0], 16), 1, 0)  # RevertToPointerRoot, CurrentTime
    elif command == "control-key":
        control_key(x11, display, int(arguments[0], 16), arguments[1])
    else:
        sys.exit("unknown command " + command)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
