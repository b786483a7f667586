# A PNG of the X display's screen (24-bit TrueColor, as Xvfb gives), read with XGetImage. There
# is no window manager on the test display, so the screen shows the windows as they are mapped.
import ctypes
import struct
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def _x11():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def grab(box=None):
    """The screen (or the (x, y, width, height) box of it) as (width, height, rows of RGB bytes)."""
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        root = x11.XDefaultRootWindow(display)
        x, y = 0, 0
        width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        if box:
            x, y = max(0, box[0]), max(0, box[1])
            width, height = min(box[2], width - x), min(box[3], height - y)
        image = x11.XGetImage(display, root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        info = image.contents
        stride, data = info.bytes_per_line, info.data
        raw = ctypes.string_at(data, stride * height)
        rows = []
        for row in range(height):
            line = raw[row * stride: row * stride + width * 4]
            # BGRX in memory (little-endian TrueColor): to RGB.
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return width, height, rows
    finally:
        x11.XCloseDisplay(display)


def save(path, picture):
    width, height, rows = picture
    with open(path, "wb") as f:
        f.write(_png(width, height, rows))


def screenshot(path, box=None):
    """Writes the screen (or the (x, y, width, height) box of it) to `path` as PNG."""
    picture = grab(box)
    save(path, picture)
    return picture


def _linear(channel):
    value = channel / 255.0
    return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4


def luminance(colour):
    r, g, b = colour
    return 0.2126 * _linear(r) + 0.7152 * _linear(g) + 0.0722 * _linear(b)


def contrast_ratio(a, b):
    first, second = luminance(a), luminance(b)
    return (max(first, second) + 0.05) / (min(first, second) + 0.05)


def mean_luminance(picture):
    width, height, rows = picture
    total, count = 0.0, 0
    for row in rows[::4]:
        for x in range(0, width * 3, 12):
            total += luminance((row[x], row[x + 1], row[x + 2]))
            count += 1
    return total / max(1, count)


def text_contrast(picture, area):
    """A text's contrast as drawn: its area's commonest colour is what lies behind it, and the
    colour of its glyphs the one the most contrasting fiftieth of its differing pixels reach (the
    rest are the glyphs' softened edges, which small text is mostly made of). Returns (ratio,
    ink, behind); 1.0 where no glyph was drawn at all."""
    width, height, rows = picture
    x0, y0, w, h = area
    counts = {}
    pixels = []
    for y in range(max(0, y0), min(height, y0 + h)):
        row = rows[y]
        for x in range(max(0, x0), min(width, x0 + w)):
            colour = (row[3 * x], row[3 * x + 1], row[3 * x + 2])
            pixels.append(colour)
            counts[colour] = counts.get(colour, 0) + 1
    if not pixels:
        return None
    behind = max(counts, key=counts.get)
    inked = sorted(((contrast_ratio(colour, behind), colour) for colour in pixels
                    if sum(abs(a - b) for a, b in zip(colour, behind)) > 24), key=lambda entry: entry[0])
    if len(inked) < 4:
        return 1.0, behind, behind
    ratio, ink = inked[len(inked) * 49 // 50]
    return ratio, ink, behind
