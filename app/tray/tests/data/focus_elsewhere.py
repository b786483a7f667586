#!/usr/bin/python3
# Moves the X input focus to the root window, as a click on another program does: the window
# that had the focus loses it.
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
REVERT_TO_POINTER_ROOT = 1
x11.XSetInputFocus(display, x11.XDefaultRootWindow(display), REVERT_TO_POINTER_ROOT, 0)
x11.XCloseDisplay(display)
