#!/usr/bin/env python3
"""Makes the program's generated resources from the readable sources here.

  lang.xml          Base64 of a property list: one dictionary of texts per
                    language, from <language>.plist in this folder
                    ("english.plist" must exist; languages without a file
                    are left out and fall back to English).
  res/startup.png   the splash picture.
  uitool/uitool.plist, res/chat.plist, res/res.plist, app/preset.plist
                    sprite sheets, each with its packed PNG beside it
                    (res/chat.plist: the favourites' bubbles, speaker and
                    recording frames, tick boxes and placeholders).
  UIRes/*.png       the toolkit's widget images as files (also frames of
                    the uitool sheet, which also holds a few frames only).
  http/www.zip      the screen-publishing site, from the files of www/.
  app/preset.dat    the volume-rendering presets, from vr_presets.json: a
                    flat JSON text with "number" and, per record "0", "1",
                    ..., the Base64 of the record's own flat JSON text.
  imageSDK/bk22.png the volume view's first (hidden) picture.
  imageSDK/black22.png, imageSDK/white22.png
                    the render windows' 22 x 22 backgrounds.
  imageSDK/spriteExample.png
                    the image node's placeholder until a slice is shown.
  imageSDK/leftArrow.png, imageSDK/rightArrow.png
                    the 2-D view's buttons for the previous and next frame.
  imageSDK/HotMetal.plist, imageSDK/GEcolor.plist, imageSDK/Perfusion.plist
                    colour tables: "Red", "Green" and "Blue" arrays of 256
                    integers each (the perfusion file keeps its channels in
                    the order Blue, Green, Red under those three keys, as
                    the reader expects).
  app/example.zip   the example study that the first run imports: a few
                    synthetic CT slices of a drawn phantom, with made-up
                    patient data and UIDs derived from fixed names.
  app/js.zip        the scripts of the program's web pages, from js/.

  imageSDK/addImage.png
                    the add-series button of an empty viewer area.
  res/viewerTools.plist
                    the quick toolbar's buttons and the window menu's
                    layout icons.
  res/toolDisk.plist
                    the viewer tool menu's icons (a sheet its first menu
                    loads).
  app/protocal/protocal.xml, app/protocal/protocal.en.xml
                    the display protocols of the viewer areas (Chinese and
                    English titles): a property list of "protocal.number"
                    and, per record i, "protocal.%i.type", ".title",
                    ".file" (an icon under app/, drawn here) and
                    ".complex" ("1" for protocols of several series).
  res/viewer.plist  the viewer scenes' pictures (play, pause, the tool
                    buttons, the slider parts, the phone viewer's menu
                    icons "imgs/DCMInfo.png", "imgs/favorite.png" and the
                    export icon "imgs/export.png").
  res/pad/singleViewPC.ui.json, res/pad/singleViewPS.ui.json,
  res/pad/noSupport.ui.json and the ten tool-panel layouts
                    (2DTool, 3DTool, 3DVRTool, 4DTool, 3DObliqueTool and
                    their portrait forms 2DToolPS, 3DToolPS, 3DVRToolPS,
                    4DToolPS, 3DToolObliquePS) of the desktop viewer scene.

Run it from anywhere: python3 resources/source/make_resources.py
Only the Python standard library is used; the output is byte-for-byte
reproducible.
"""
import base64
import json
import math
import os
import plistlib
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

LANGUAGES = ["english", "chinese", "french", "italian", "german", "spanish", "dutch",
             "russian", "korean", "japanese", "hungarian", "portuguese", "arabic",
             "norwegian", "polish", "turkish", "ukrainian", "romanian", "bulgarian"]


def write(path, data):
    path = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_lang():
    table = {}
    for name in LANGUAGES:
        source = os.path.join(HERE, name + ".plist")
        if os.path.exists(source):
            with open(source, "rb") as f:
                table[name] = plistlib.load(f)
    if "english" not in table:
        raise SystemExit("english.plist is missing")
    text = plistlib.dumps(table, sort_keys=True)
    write("lang.xml", base64.b64encode(text))


# --- pictures -----------------------------------------------------------------

class Picture:
    def __init__(self, width, height, colour=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.pixels = [list(colour) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            a = colour[3] / 255.0
            p = self.pixels[y * self.width + x]
            for i in range(3):
                p[i] = int(round(colour[i] * a + p[i] * (1 - a)))
            p[3] = max(p[3], colour[3])

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.put(x, y, colour)

    def ring(self, cx, cy, r0, r1, colour, gap=None):
        for y in range(int(cy - r1 - 1), int(cy + r1 + 2)):
            for x in range(int(cx - r1 - 1), int(cx + r1 + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r0 <= d <= r1:
                    if gap:
                        angle = math.degrees(math.atan2(cy - y - 0.5, x + 0.5 - cx)) % 360
                        if gap[0] <= angle <= gap[1]:
                            continue
                    self.put(x, y, colour)

    def disc(self, cx, cy, r, colour):
        self.ring(cx, cy, 0, r, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour)

    def blit(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                self.pixels[(oy + y) * self.width + ox + x] = list(other.pixels[y * other.width + x])

    def png(self):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for p in self.pixels[y * self.width:(y + 1) * self.width]:
                raw.extend(bytes(p))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# 5 x 7 block letters for the splash's word mark.
GLYPHS = {
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
}


def make_splash():
    w, h = 960, 640
    pic = Picture(w, h)
    for y in range(h):
        t = y / (h - 1)
        colour = (int(12 + 18 * t), int(38 + 40 * t), int(70 + 70 * t), 255)
        for x in range(w):
            pic.pixels[y * w + x] = list(colour)
    # A stylised slice: rings and a cross-hair.
    cx, cy = w // 2, int(h * 0.40)
    pic.ring(cx, cy, 118, 124, (160, 218, 255, 255))
    pic.ring(cx, cy, 84, 88, (160, 218, 255, 160))
    pic.disc(cx, cy, 46, (225, 240, 255, 200))
    pic.line(cx - 150, cy, cx + 150, cy, 3, (160, 218, 255, 200))
    pic.line(cx, cy - 150, cx, cy + 150, 3, (160, 218, 255, 200))
    # The word mark.
    word, cell = "ORVEXA", 9
    total = len(word) * 6 * cell - cell
    x0, y0 = (w - total) // 2, int(h * 0.72)
    for i, letter in enumerate(word):
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    x = x0 + (i * 6 + col) * cell
                    y = y0 + row * cell
                    pic.rect(x, y, x + cell - 1, y + cell - 1, (235, 245, 255, 255))
    write("res/startup.png", pic.png())


# --- sprite sheets ----------------------------------------------------------------

def icon(kind, size=48, colour=(60, 120, 180, 255)):
    pic = Picture(size, size)
    c = size / 2
    if kind == "rotation":
        pic.ring(c, c, size * 0.28, size * 0.38, colour, gap=(20, 70))
        pic.line(c + size * 0.2, c - size * 0.32, c + size * 0.36, c - size * 0.18, 4, colour)
    elif kind == "close":
        pic.line(size * 0.25, size * 0.25, size * 0.75, size * 0.75, 5, colour)
        pic.line(size * 0.75, size * 0.25, size * 0.25, size * 0.75, 5, colour)
    elif kind == "check":
        pic.line(size * 0.2, size * 0.5, size * 0.42, size * 0.72, 5, colour)
        pic.line(size * 0.42, size * 0.72, size * 0.8, size * 0.3, 5, colour)
    elif kind == "bubble":
        pic.rect(4, 8, size - 4, size - 14, colour)
        pic.line(10, size - 16, 6, size - 4, 5, colour)
    elif kind == "logo":
        pic.ring(c, c, size * 0.3, size * 0.42, colour)
        pic.disc(c, c, size * 0.16, colour)
    elif kind == "preset":
        for y in range(size):
            for x in range(size):
                d = math.hypot(x - c, y - c) / c
                if d <= 1:
                    v = int(255 * (1 - d))
                    pic.put(x, y, (v, int(v * 0.8), int(v * 0.6), 255))
    return pic


def make_sheet(plist_path, frames):
    """frames: list of (frame name, Picture). Packed in one row, each frame
    inside a 1 px border that repeats its edge pixels, so that a frame drawn
    scaled up never blends in its neighbours' pixels at its edges."""
    width = sum(p.width + 4 for _, p in frames)
    height = max(p.height for _, p in frames) + 2
    sheet = Picture(width, height)
    entries = {}
    x = 1
    for name, pic in frames:
        for dy in range(-1, pic.height + 1):
            for dx in range(-1, pic.width + 1):
                sx = min(max(dx, 0), pic.width - 1)
                sy = min(max(dy, 0), pic.height - 1)
                sheet.pixels[(1 + dy) * width + x + dx] = list(pic.pixels[sy * pic.width + sx])
        entries[name] = {
            "frame": "{{%d,%d},{%d,%d}}" % (x, 1, pic.width, pic.height),
            "offset": "{0,0}",
            "rotated": False,
            "sourceColorRect": "{{0,0},{%d,%d}}" % (pic.width, pic.height),
            "sourceSize": "{%d,%d}" % (pic.width, pic.height),
        }
        x += pic.width + 4
    texture = os.path.splitext(os.path.basename(plist_path))[0] + ".png"
    document = {
        "frames": entries,
        "metadata": {"format": 2, "textureFileName": texture,
                     "size": "{%d,%d}" % (width, height)},
    }
    write(plist_path, plistlib.dumps(document, sort_keys=True))
    write(os.path.join(os.path.dirname(plist_path), texture), sheet.png())


def widget_pictures():
    """The toolkit's widget images, each kept as a file under UIRes/ and as a
    frame "uitoolres/<name>" of the widget sheet."""
    white = Picture(22, 22, (255, 255, 255, 255))
    blue = Picture(22, 22, (40, 120, 220, 255))
    cursor = Picture(2, 20, (255, 255, 255, 255))
    cursor_black = Picture(2, 20, (30, 30, 30, 255))

    def edit_frame(border):
        pic = Picture(50, 50)
        pic.rect(0, 0, 50, 50, border)
        pic.rect(2, 2, 48, 48, (255, 255, 255, 255))
        return pic

    red = Picture(22, 22, (220, 50, 47, 255))
    # The popup menu's row background.
    grey_high = Picture(22, 22, (64, 64, 68, 255))
    no_picture = Picture(96, 96, (236, 240, 244, 255))
    no_picture.rect(0, 0, 96, 2, (190, 196, 204, 255))
    no_picture.rect(0, 94, 96, 96, (190, 196, 204, 255))
    no_picture.rect(0, 0, 2, 96, (190, 196, 204, 255))
    no_picture.rect(94, 0, 96, 96, (190, 196, 204, 255))
    no_picture.line(24, 24, 72, 72, 5, (170, 176, 186, 255))
    no_picture.line(72, 24, 24, 72, 5, (170, 176, 186, 255))
    return [
        ("red22.png", red),
        ("noPicture.png", no_picture),
        ("rotation.png", icon("rotation")),
        ("white.png", white),
        ("blue22.png", blue),
        ("cursor.png", cursor),
        ("cursorBlack.png", cursor_black),
        ("editfocus.png", edit_frame((40, 120, 220, 255))),
        ("editnormal.png", edit_frame((190, 196, 204, 255))),
        ("greyHigh.png", grey_high),
    ]


def chat_pictures():
    """The favourites' pictures: bubbles, badges, the speaker frames, the
    recording level frames, the pane background and the list's tick boxes."""
    def bubble(width, height, colour, border):
        pic = Picture(width, height, border)
        pic.rect(1, 1, width - 1, height - 1, colour)
        return pic

    def speaker(waves):
        pic = Picture(32, 32)
        ink = (70, 110, 60, 255)
        pic.rect(4, 12, 9, 20, ink)
        pic.line(9, 12, 15, 6, 2, ink)
        pic.line(9, 20, 15, 26, 2, ink)
        pic.rect(14, 6, 16, 27, ink)
        for i in range(waves):
            pic.ring(15, 16, 5 + 5 * i, 7 + 5 * i, ink, gap=(50, 310))
        return pic

    def level(n):
        # A microphone with n of 14 bars lit.
        pic = Picture(120, 120, (0, 0, 0, 150))
        pic.rect(35, 25, 55, 70, (240, 240, 240, 255))
        pic.ring(45, 65, 14, 17, (240, 240, 240, 255), gap=(20, 160))
        pic.rect(43, 80, 47, 92, (240, 240, 240, 255))
        for i in range(14):
            colour = (120, 220, 110, 255) if i < n else (90, 90, 90, 255)
            y = 92 - i * 5
            pic.rect(70, y, 70 + 6 + i * 2, y + 3, colour)
        return pic

    def check(done):
        pic = Picture(48, 48, (120, 126, 136, 255))
        pic.rect(3, 3, 45, 45, (255, 255, 255, 255) if not done else (40, 120, 220, 255))
        if done:
            pic.line(11, 24, 20, 34, 5, (255, 255, 255, 255))
            pic.line(20, 34, 37, 13, 5, (255, 255, 255, 255))
        return pic

    trash = Picture(60, 60, (220, 50, 47, 255))
    white = (255, 255, 255, 255)
    trash.rect(18, 14, 42, 18, white)
    trash.rect(26, 10, 34, 14, white)
    trash.rect(20, 20, 40, 48, white)
    for x in (25, 29, 33):
        trash.rect(x, 24, x + 2, 44, (220, 50, 47, 255))
    badge = Picture(44, 18, (40, 120, 220, 255))
    for x in range(4, 40, 9):
        badge.rect(x, 6, x + 6, 12, white)
    background = Picture(64, 64)
    for y in range(64):
        for x in range(64):
            v = 226 + (x + y) // 16
            background.put(x, y, (v, v + 2, v + 6, 255))
    placeholder = Picture(96, 96, (210, 214, 220, 255))
    placeholder.rect(30, 30, 66, 66, (180, 186, 196, 255))
    voice = Picture(42, 42)
    voice.ring(21, 21, 17, 20, (90, 96, 106, 255))
    voice.rect(17, 9, 25, 25, (90, 96, 106, 255))
    voice.rect(20, 28, 22, 33, (90, 96, 106, 255))
    text = Picture(42, 42)
    text.ring(21, 21, 17, 20, (90, 96, 106, 255))
    for y in (14, 20, 26):
        text.rect(11, y, 31, y + 2, (90, 96, 106, 255))
    frames = [
        ("chat/chat_dicom.png", badge),
        ("chat/chat_txtbk.png", bubble(14, 8, (170, 176, 186, 255), (150, 156, 166, 255))),
        ("chat/chat_msgbk.png", bubble(20, 12, (190, 235, 160, 255), (150, 200, 120, 255))),
        ("chat/favoritebk.png", background),
        ("imgs/chkNone.png", check(False)),
        ("imgs/chkDone.png", check(True)),
        ("imgs/trash_small.png", trash),
        ("imgs/transparent.png", Picture(22, 22)),
        ("imgs/chatVoice.png", voice),
        ("imgs/chatText.png", text),
        ("res/sprite.png", placeholder),
    ]
    frames += [("chat/voiceplay%d.png" % n, speaker(n)) for n in (1, 2, 3)]
    frames += [("chat/record_animate_%02d.png" % n, level(n)) for n in range(15)]
    return frames


def make_sheets():
    widgets = widget_pictures()
    for name, pic in widgets:
        write("UIRes/" + name, pic.png())
    make_sheet("uitool/uitool.plist", [
        ("uitoolres/close.png", icon("close")),
        ("uitoolres/check.png", icon("check")),
        # The picture loader's fallback: a frame only.
        ("uitoolres/notexist.png", icon("close", colour=(170, 176, 186, 255))),
        # The dimming backdrop of the main menu popup: a frame only.
        ("uitoolres/black22.png", Picture(22, 22, (0, 0, 0, 255))),
    ] + [("uitoolres/" + name, pic) for name, pic in widgets])
    make_sheet("res/chat.plist", [
        ("chat/bubble.png", icon("bubble", colour=(120, 190, 90, 255))),
    ] + chat_pictures())
    make_sheet("res/res.plist", [
        ("res/logo.png", icon("logo")),
        # The line between the main menu popup's rows.
        ("imgs/menuAppleLine.png", Picture(22, 2, (210, 214, 220, 255))),
    ])
    make_sheet("app/preset.plist", [
        ("preset/default.png", icon("preset", size=64)),
    ])


def make_patient_sheet():
    """The patient list's pictures, in a sheet of their own."""
    blue = (40, 120, 220, 255)
    grey = (120, 128, 140, 255)
    funnel = Picture(32, 32)
    for y in range(6, 16):
        inset = (y - 6)
        funnel.rect(4 + inset, y, 28 - inset, y + 1, grey)
    funnel.rect(14, 16, 18, 27, grey)
    remove = Picture(32, 32)
    for y in range(6, 16):
        inset = (y - 6)
        remove.rect(4 + inset, y, 28 - inset, y + 1, blue)
    remove.rect(14, 16, 18, 27, blue)
    remove.line(20, 18, 30, 28, 3, (220, 50, 47, 255))
    remove.line(30, 18, 20, 28, 3, (220, 50, 47, 255))
    logout = Picture(40, 40)
    logout.ring(20, 20, 12, 16, grey, gap=(60, 120))
    logout.rect(18, 2, 22, 20, grey)
    # A red dot: the mark of a row with new files, and the plate under the
    # white count of a button's badge.
    new_files = Picture(22, 22)
    new_files.disc(11, 11, 10.5, (220, 50, 47, 255))
    # Scaled down where it is used (0.5 to 0.6), under a number or a mark.
    red_circle = Picture(56, 56)
    red_circle.disc(28, 28, 27.5, (220, 50, 47, 255))
    edit = Picture(50, 50)
    edit.rect(0, 0, 50, 50, (190, 196, 204, 255))
    edit.rect(1, 1, 49, 49, (255, 255, 255, 255))
    # The cloud pages' row icons: "open" (a chevron), and a ring with an
    # arrow for a stopped upload or download. The pages draw the two arrow
    # icons flipped vertically, so the picture's arrow points the other way:
    # up in the picture for the download (shown pointing down) and down for
    # the upload (shown pointing up).
    open_row = Picture(40, 40)
    open_row.line(14, 8, 27, 20, 5, blue)
    open_row.line(27, 20, 14, 32, 5, blue)

    def transfer(colour, up_in_picture):
        pic = Picture(40, 40)
        pic.ring(20, 20, 15, 18.5, colour)
        tip, tail = (9, 30) if up_in_picture else (31, 10)
        pic.line(20, tail, 20, tip, 4, colour)
        wing = 7 if up_in_picture else -7
        pic.line(20, tip, 13, tip + wing, 4, colour)
        pic.line(20, tip, 27, tip + wing, 4, colour)
        return pic

    # The main menu's row icons: a white sign on a blue tile.
    white = (255, 255, 255, 255)

    def tile():
        pic = Picture(32, 32)
        pic.rect(2, 0, 30, 32, blue)
        pic.rect(0, 2, 32, 30, blue)
        for cx, cy in ((2, 2), (29, 2), (2, 29), (29, 29)):
            pic.disc(cx + 0.5, cy + 0.5, 2.2, blue)
        return pic

    menu_import = tile()  # an arrow into a tray
    menu_import.line(16, 5, 16, 18, 3, white)
    menu_import.line(16, 19, 10.5, 13.5, 3, white)
    menu_import.line(16, 19, 21.5, 13.5, 3, white)
    menu_import.rect(6, 23, 26, 26, white)
    menu_import.rect(6, 17, 9, 26, white)
    menu_import.rect(23, 17, 26, 26, white)
    menu_favorite = tile()  # a heart
    menu_favorite.disc(11.5, 12.5, 5.5, white)
    menu_favorite.disc(20.5, 12.5, 5.5, white)
    for y in range(13, 26):
        half = 10.5 * (26 - y) / 13.0
        menu_favorite.rect(int(round(16 - half)), y, int(round(16 + half)), y + 1, white)
    menu_share = tile()  # three joined dots
    menu_share.line(21.5, 9, 10.5, 16, 2, white)
    menu_share.line(10.5, 16, 21.5, 23, 2, white)
    for cx, cy in ((21.5, 9), (10.5, 16), (21.5, 23)):
        menu_share.disc(cx, cy, 4, white)
    menu_search = tile()  # a magnifier
    menu_search.ring(13.5, 13.5, 5.5, 8.5, white)
    menu_search.line(19.5, 19.5, 26, 26, 4, white)

    make_sheet("res/patient.plist", [
        ("imgs/filter.png", funnel),
        ("imgs/goBack.png", open_row),
        ("imgs/cloudup.png", transfer((230, 126, 34, 255), False)),
        ("imgs/clouddown.png", transfer(blue, True)),
        ("imgs/removefilter.png", remove),
        ("imgs/logo.png", icon("logo", size=48, colour=(255, 255, 255, 255))),
        ("imgs/logout.png", logout),
        ("imgs/newFiles.png", new_files),
        ("imgs/patientButton.png", Picture(22, 22, blue)),
        ("imgs/menuImport.png", menu_import),
        ("imgs/menuFavorite.png", menu_favorite),
        ("imgs/menuShare.png", menu_share),
        ("imgs/menuSearch.png", menu_search),
        ("imgs/patientBarButton.png", Picture(22, 22, (214, 224, 236, 255))),
        ("uitoolres/editfocuspc.png", edit),
        ("res/redCircle.png", red_circle),
    ])


def make_dcm_node_sheet():
    """The DICOM network pages' pictures: node kinds, presence and buttons."""
    ink = (60, 72, 90, 255)
    light = (255, 255, 255, 255)

    def phone(notch):
        pic = Picture(24, 24)
        pic.rect(6, 1, 18, 23, ink)
        pic.rect(8, 4, 16, 19, light)
        if notch:
            pic.rect(10, 2, 14, 3, light)
        else:
            pic.disc(12, 21, 1.2, light)
        return pic

    def screen(stand_width):
        pic = Picture(24, 24)
        pic.rect(1, 3, 23, 17, ink)
        pic.rect(3, 5, 21, 15, light)
        pic.rect(10, 17, 14, 20, ink)
        pic.rect(12 - stand_width, 20, 12 + stand_width, 22, ink)
        return pic

    def signal(colour):
        # Two arcs opening upwards over a dot.
        pic = Picture(24, 24)
        for y in range(24):
            for x in range(24):
                d = math.hypot(x + 0.5 - 12, y + 0.5 - 20)
                angle = math.degrees(math.atan2(20 - y - 0.5, x + 0.5 - 12))
                if 40 <= angle <= 140 and (13 <= d <= 16 or 7.5 <= d <= 10.5):
                    pic.put(x, y, colour)
        pic.disc(12, 20, 2.5, colour)
        return pic

    android = phone(False)
    android.rect(9, 8, 15, 9, (120, 190, 90, 255))
    make_sheet("res/dcmNode.plist", [
        ("imgs/device_Android.png", android),
        ("imgs/device_iOS.png", phone(True)),
        ("imgs/device_Mac.png", screen(5)),
        ("imgs/device_PC.png", screen(3)),
        ("imgs/Wi-Fi-Green.png", signal((40, 160, 80, 255))),
        ("imgs/Wi-Fi-Red.png", signal((220, 50, 47, 255))),
        ("imgs/dcmButton.png", Picture(22, 22, (40, 120, 220, 255))),
        ("imgs/dcmButtonLight.png", Picture(22, 22, (214, 224, 236, 255))),
        ("imgs/dcmButtonRed.png", Picture(22, 22, (220, 50, 47, 255))),
    ])


def make_image_sdk():
    write("imageSDK/black22.png", Picture(22, 22, (0, 0, 0, 255)).png())
    write("imageSDK/white22.png", Picture(22, 22, (255, 255, 255, 255)).png())
    # A dark square with a lighter frame and cross: "no slice yet".
    example = Picture(64, 64, (40, 40, 40, 255))
    example.rect(0, 0, 64, 2, (120, 120, 120, 255))
    example.rect(0, 62, 64, 64, (120, 120, 120, 255))
    example.rect(0, 0, 2, 64, (120, 120, 120, 255))
    example.rect(62, 0, 64, 64, (120, 120, 120, 255))
    example.line(8, 8, 56, 56, 2, (90, 90, 90, 255))
    example.line(8, 56, 56, 8, 2, (90, 90, 90, 255))
    write("imageSDK/spriteExample.png", example.png())


def arrow(pointing_right, size=48, colour=(230, 230, 230, 255)):
    """A filled triangle pointing left or right, on a transparent square."""
    pic = Picture(size, size)
    x0, x1 = size * 0.25, size * 0.75
    top, bottom = size * 0.2, size * 0.8
    mid = size / 2
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            if not (top <= py <= bottom):
                continue
            # Half height of the triangle at this column.
            t = (px - x0) / (x1 - x0) if pointing_right else (x1 - px) / (x1 - x0)
            if 0 <= t <= 1 and abs(py - mid) <= (bottom - top) / 2 * (1 - t):
                pic.put(x, y, colour)
    return pic


def clamp_byte(v):
    return max(0, min(255, int(round(v))))


def colour_table(red, green, blue):
    """A colour-table plist from three functions of the entry 0..255."""
    table = {name: [clamp_byte(f(i)) for i in range(256)]
             for name, f in (("Red", red), ("Green", green), ("Blue", blue))}
    return plistlib.dumps(table, sort_keys=True)


def through_stops(stops, i):
    """The colour at entry i of a table blended linearly between (entry,
    (r, g, b)) stops."""
    for (a, ca), (b, cb) in zip(stops, stops[1:]):
        if a <= i <= b:
            t = (i - a) / (b - a)
            return tuple(ca[k] + (cb[k] - ca[k]) * t for k in range(3))
    return stops[-1][1]


def make_colour_tables():
    # Hot metal: black through red, orange and yellow to white.
    write("imageSDK/HotMetal.plist", colour_table(
        lambda i: i * 255 / 170,
        lambda i: (i - 85) * 255 / 170,
        lambda i: (i - 170) * 255 / 85))

    # A spectrum: dark blue, cyan, green, yellow, red, then white at the top.
    spectrum_stops = [(0, (0, 0, 96)), (48, (0, 64, 255)), (96, (0, 224, 224)), (144, (32, 224, 32)),
                      (192, (255, 240, 0)), (232, (255, 32, 0)), (255, (255, 255, 255))]

    def spectrum(i):
        return through_stops(spectrum_stops, i)
    write("imageSDK/GEcolor.plist", colour_table(
        lambda i: spectrum(i)[0], lambda i: spectrum(i)[1], lambda i: spectrum(i)[2]))

    # Perfusion: black, blue, green, yellow, red. The reader takes this
    # file's "Red" array as blue and its "Blue" array as red, so the
    # channels are written swapped.
    perfusion_stops = [(0, (0, 0, 0)), (64, (0, 0, 255)), (128, (0, 255, 0)), (192, (255, 255, 0)),
                       (255, (255, 0, 0))]

    def perfusion(i):
        return through_stops(perfusion_stops, i)
    write("imageSDK/Perfusion.plist", colour_table(
        lambda i: perfusion(i)[2], lambda i: perfusion(i)[1], lambda i: perfusion(i)[0]))


def make_view_buttons():
    write("imageSDK/leftArrow.png", arrow(False).png())
    write("imageSDK/rightArrow.png", arrow(True).png())


def zip_entries(entries):
    """A zip archive of (name, bytes) pairs with fixed entry times and
    order, so that it is reproducible."""
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def folder_entries(folder):
    """Every file below folder as (relative name with "/", bytes), sorted."""
    entries = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                entries.append((os.path.relpath(path, folder).replace(os.sep, "/"), f.read()))
    return entries


def make_www():
    write("http/www.zip", zip_entries(folder_entries(os.path.join(HERE, "www"))))


def make_web_scripts():
    write("app/js.zip", zip_entries(folder_entries(os.path.join(HERE, "js"))))


# --- the example study -------------------------------------------------------------

def generated_uid(name):
    """A UID under the UUID arc 2.25, derived from a fixed name."""
    import uuid
    return "2.25.%d" % uuid.uuid5(uuid.NAMESPACE_URL, "orvexa-example:" + name).int


def dicom_element(group, element, vr, value):
    """One element in explicit VR little endian."""
    if isinstance(value, str):
        data = value.encode("ascii")
        pad = b"\0" if vr in ("UI", "OB") else b" "
        if len(data) % 2:
            data += pad
    else:
        data = value
        if len(data) % 2:
            data += b"\0"
    if vr in ("OB", "OW", "SQ", "UN", "UT"):
        return struct.pack("<HH2sHI", group, element, vr.encode("ascii"), 0, len(data)) + data
    return struct.pack("<HH2sH", group, element, vr.encode("ascii"), len(data)) + data


def us(value):
    return struct.pack("<H", value)


def phantom_slice(size, z):
    """Hounsfield units of a drawn chest-like phantom at height z (mm): air,
    a body ellipse of soft tissue, two lungs, a spine and a sternum."""
    values = []
    c = (size - 1) / 2.0
    for y in range(size):
        for x in range(size):
            px, py = (x - c) / c, (y - c) / c
            hu = -1000
            if (px / 0.9) ** 2 + (py / 0.7) ** 2 <= 1:
                hu = 40
                # Fat under the skin.
                if (px / 0.9) ** 2 + (py / 0.7) ** 2 > 0.8:
                    hu = -90
                for side in (-1, 1):
                    if ((px - side * 0.42) / 0.3) ** 2 + ((py + 0.02) / (0.45 - z * 0.004)) ** 2 <= 1:
                        hu = -820
                if px * px + (py - 0.48) ** 2 <= 0.014:
                    hu = 700
                if (px / 0.12) ** 2 + ((py + 0.6) / 0.05) ** 2 <= 1:
                    hu = 500
            values.append(hu)
    return values


def example_slice(index, count, size):
    spacing = 0.78125 * 256 / size  # a 250 mm field of view
    thickness = 5.0
    z = index * thickness
    study = generated_uid("study")
    series = generated_uid("series")
    instance = generated_uid("image %d" % index)
    ct_storage = "1.2.840.10008.5.1.4.1.1.2"
    explicit_le = "1.2.840.10008.1.2.1"
    pixels = b"".join(struct.pack("<H", hu + 1024) for hu in phantom_slice(size, z))
    ds = [
        dicom_element(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL"),
        dicom_element(0x0008, 0x0016, "UI", ct_storage),
        dicom_element(0x0008, 0x0018, "UI", instance),
        dicom_element(0x0008, 0x0020, "DA", "20260101"),
        dicom_element(0x0008, 0x0021, "DA", "20260101"),
        dicom_element(0x0008, 0x0030, "TM", "090000"),
        dicom_element(0x0008, 0x0031, "TM", "090500"),
        dicom_element(0x0008, 0x0050, "SH", "EX0001"),
        dicom_element(0x0008, 0x0060, "CS", "CT"),
        dicom_element(0x0008, 0x0070, "LO", "Orvexa"),
        dicom_element(0x0008, 0x1030, "LO", "Example chest phantom"),
        dicom_element(0x0008, 0x103E, "LO", "Axial 5 mm"),
        dicom_element(0x0010, 0x0010, "PN", "EXAMPLE^PHANTOM"),
        dicom_element(0x0010, 0x0020, "LO", "ORVEXA-EXAMPLE-1"),
        dicom_element(0x0010, 0x0030, "DA", "19700101"),
        dicom_element(0x0010, 0x0040, "CS", "O"),
        dicom_element(0x0018, 0x0050, "DS", "%.1f" % thickness),
        dicom_element(0x0018, 0x0060, "DS", "120"),
        dicom_element(0x0020, 0x000D, "UI", study),
        dicom_element(0x0020, 0x000E, "UI", series),
        dicom_element(0x0020, 0x0010, "SH", "1"),
        dicom_element(0x0020, 0x0011, "IS", "1"),
        dicom_element(0x0020, 0x0013, "IS", str(index + 1)),
        dicom_element(0x0020, 0x0032, "DS", "%s\\%s\\%s" % (number_text(-125.0), number_text(-125.0),
                                                            number_text(z))),
        dicom_element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0"),
        dicom_element(0x0020, 0x0052, "UI", generated_uid("frame of reference")),
        dicom_element(0x0020, 0x1041, "DS", number_text(z)),
        dicom_element(0x0028, 0x0002, "US", us(1)),
        dicom_element(0x0028, 0x0004, "CS", "MONOCHROME2"),
        dicom_element(0x0028, 0x0010, "US", us(size)),
        dicom_element(0x0028, 0x0011, "US", us(size)),
        dicom_element(0x0028, 0x0030, "DS", "%s\\%s" % (number_text(spacing), number_text(spacing))),
        dicom_element(0x0028, 0x0100, "US", us(16)),
        dicom_element(0x0028, 0x0101, "US", us(12)),
        dicom_element(0x0028, 0x0102, "US", us(11)),
        dicom_element(0x0028, 0x0103, "US", us(0)),
        dicom_element(0x0028, 0x1050, "DS", "40"),
        dicom_element(0x0028, 0x1051, "DS", "400"),
        dicom_element(0x0028, 0x1052, "DS", "-1024"),
        dicom_element(0x0028, 0x1053, "DS", "1"),
        dicom_element(0x7FE0, 0x0010, "OW", pixels),
    ]
    meta = b"".join([
        dicom_element(0x0002, 0x0001, "OB", b"\0\1"),
        dicom_element(0x0002, 0x0002, "UI", ct_storage),
        dicom_element(0x0002, 0x0003, "UI", instance),
        dicom_element(0x0002, 0x0010, "UI", explicit_le),
        dicom_element(0x0002, 0x0012, "UI", generated_uid("implementation")),
        dicom_element(0x0002, 0x0013, "SH", "ORVEXA_EXAMPLE"),
    ])
    group_length = dicom_element(0x0002, 0x0000, "UL", struct.pack("<I", len(meta)))
    return b"\0" * 128 + b"DICM" + group_length + meta + b"".join(ds)


def make_example():
    count, size = 4, 128
    entries = [("example/CT%04d.dcm" % (i + 1), example_slice(i, count, size)) for i in range(count)]
    write("app/example.zip", zip_entries(entries))


# --- volume rendering ------------------------------------------------------------

def number_text(value):
    text = "%.6f" % value
    return text.rstrip("0").rstrip(".") if "." in text else text


def flat_json(pairs):
    """A flat JSON object of quoted values, in the given order."""
    for key, value in pairs:
        if '"' in key + value or "\\" in key + value:
            raise SystemExit("preset text with a quote or backslash: %r" % value)
    return "{" + ",".join('"%s":"%s"' % (key, value) for key, value in pairs) + "}"


def point_table(points):
    for p in points:
        if len(p) != 5:
            raise SystemExit("a preset point needs five numbers: %r" % (p,))
    return "&".join("|".join(number_text(v) for v in p) for p in points)


def make_presets():
    import json
    with open(os.path.join(HERE, "vr_presets.json"), encoding="utf-8") as f:
        presets = json.load(f)["presets"]
    pairs = [("number", str(len(presets)))]
    for i, p in enumerate(presets):
        record = [("num", str(len(p["points"]))), ("pixel", point_table(p["points"]))]
        if p.get("points2"):
            record += [("num2", str(len(p["points2"]))), ("pixel2", point_table(p["points2"]))]
        record += [("vrtype", str(p["vrtype"])), ("type", str(p["type"])), ("opacityFun", "1"),
                   ("shading", str(p["shading"]))]
        record += [(k, number_text(p[k])) for k in ("diffuse", "ambient", "specular", "specularPower")]
        record += [("name", p["name"]), ("bkcolor", "|".join(str(c) for c in p["bkcolor"]))]
        pairs.append((str(i), base64.b64encode(flat_json(record).encode("utf-8")).decode("ascii")))
    write("app/preset.dat", flat_json(pairs).encode("ascii"))


def make_volume_pictures():
    write("imageSDK/bk22.png", Picture(22, 22, (0, 0, 0, 255)).png())



def make_add_series_button():
    """A light plus in a ring on a transparent square."""
    size = 64
    pic = Picture(size, size)
    colour = (200, 200, 200, 255)
    pic.ring(size / 2, size / 2, size * 0.40, size * 0.46, colour)
    pic.rect(29, 15, 35, 49, colour)
    pic.rect(15, 29, 49, 35, colour)
    write("imageSDK/addImage.png", pic.png())


# Display protocols: name, English title, Chinese title, for several series
# only (the fusions need a pair; the comparisons also show one series), and
# the cells of the icon as (x, y, w, h) fractions of the icon, y from the top.
PROTOCOLS = [
    ("2dview", "2D view", "\u4e8c\u7ef4\u6d4f\u89c8", False, [(0, 0, 1, 1)]),
    ("browser2d", "2D browser", "\u4e8c\u7ef4\u591a\u5e27", False,
     [(0, 0, .5, .5), (.5, 0, .5, .5), (0, .5, .5, .5), (.5, .5, .5, .5)]),
    ("mpr3d", "MPR and 3D", "\u591a\u5e73\u9762\u4e0e\u4e09\u7ef4", False,
     [(0, 0, .5, .5), (.5, 0, .5, .5), (0, .5, .5, .5), (.5, .5, .5, .5)]),
    ("mpr", "MPR", "\u591a\u5e73\u9762\u91cd\u5efa", False, [(0, 0, .5, .5), (0, .5, .5, .5), (.5, 0, .5, 1)]),
    ("mpr2", "MPR columns", "\u591a\u5e73\u9762\u5206\u680f", False,
     [(0, 0, 1 / 3, 1), (1 / 3, 0, 1 / 3, 1), (2 / 3, 0, 1 / 3, 1)]),
    ("2dslice", "Slices", "\u539f\u59cb\u5207\u7247", False, [(0, 0, 1, 1)]),
    ("vr", "Volume rendering", "\u5bb9\u79ef\u518d\u73b0", False, [(0, 0, 1, 1)]),
    ("compare2d", "Compare", "\u5e8f\u5217\u5bf9\u6bd4", False, [(0, 0, .5, 1), (.5, 0, .5, 1)]),
    ("compare4d", "Phases", "\u591a\u671f\u76f8\u5bf9\u6bd4", False,
     [(0, 0, 1 / 3, .5), (1 / 3, 0, 1 / 3, .5), (2 / 3, 0, 1 / 3, .5), (0, .5, 1 / 3, .5), (1 / 3, .5, 1 / 3, .5)]),
    ("petctfusionsimple", "PET-CT fusion", "PET-CT \u878d\u5408", True,
     [(0, 0, 1 / 3, 1 / 3), (0, 1 / 3, 1 / 3, 1 / 3), (0, 2 / 3, 1 / 3, 1 / 3), (1 / 3, 0, 1 / 3, 1),
      (2 / 3, 0, 1 / 3, 1)]),
    ("petctfusion", "PET-CT fusion, full", "PET-CT \u878d\u5408\uff08\u5b8c\u6574\uff09", True,
     [(0, 0, .2, 1 / 3), (0, 1 / 3, .2, 1 / 3), (0, 2 / 3, .2, 1 / 3)] +
     [(x, y, .2, .5) for x in (.2, .4, .6, .8) for y in (0, .5)]),
]


def protocol_icon(cells, size=48):
    pic = Picture(size, size, (30, 30, 30, 255))
    for (x, y, w, h) in cells:
        x0, y0 = int(round(x * size)), int(round(y * size))
        x1, y1 = int(round((x + w) * size)), int(round((y + h) * size))
        pic.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, (70, 130, 190, 255))
    return pic


def make_protocols():
    english, chinese = {}, {}
    for i, (name, title_en, title_zh, several, cells) in enumerate(PROTOCOLS, start=1):
        write("app/protocal/%s.png" % name, protocol_icon(cells).png())
        for texts, title in ((english, title_en), (chinese, title_zh)):
            texts["protocal.%i.type" % i] = name
            texts["protocal.%i.title" % i] = title
            texts["protocal.%i.file" % i] = "protocal/%s.png" % name
            texts["protocal.%i.complex" % i] = "1" if several else "0"
    for texts in (english, chinese):
        texts["protocal.number"] = str(len(PROTOCOLS))
    write("app/protocal/protocal.en.xml", plistlib.dumps(english, fmt=plistlib.FMT_XML))
    write("app/protocal/protocal.xml", plistlib.dumps(chinese, fmt=plistlib.FMT_XML))


# --- the viewer's tools ----------------------------------------------------------

VIEWER_BLUE = (40, 120, 220, 255)


def fill_polygon(pic, points, colour):
    """Fills the polygon (even-odd rule) sampled at pixel centres."""
    for y in range(pic.height):
        for x in range(pic.width):
            px, py = x + 0.5, y + 0.5
            inside = False
            for i in range(len(points)):
                (x0, y0), (x1, y1) = points[i], points[i - 1]
                if (y0 > py) != (y1 > py) and px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
                    inside = not inside
            if inside:
                pic.put(x, y, colour)


def tool_button(kind, size=48, colour=VIEWER_BLUE):
    """The quick toolbar's buttons: a light disc with a blue symbol."""
    pic = Picture(size, size)
    c = size / 2
    pic.disc(c, c, size / 2 - 1, (245, 248, 252, 235))
    pic.ring(c, c, size / 2 - 3, size / 2 - 1, colour)
    if kind in ("fullscreen", "fullscreen_exit"):
        # Four corners: at the edges pointing out (maximise), near the
        # middle pointing in (restore).
        for sx in (-1, 1):
            for sy in (-1, 1):
                if kind == "fullscreen":
                    x, y, arm = c + sx * 11, c + sy * 11, -7
                else:
                    x, y, arm = c + sx * 4, c + sy * 4, 7
                pic.line(x, y, x + sx * arm, y, 3.5, colour)
                pic.line(x, y, x, y + sy * arm, 3.5, colour)
    elif kind == "favorite":
        points = []
        for i in range(10):
            r = 15 if i % 2 == 0 else 6.5
            angle = math.radians(-90 + 36 * i)
            points.append((c + r * math.cos(angle), c + 1 + r * math.sin(angle)))
        fill_polygon(pic, points, colour)
    elif kind == "camera":
        pic.rect(11, 17, 37, 35, colour)
        pic.rect(18, 13, 28, 17, colour)
        pic.disc(c, 26, 6.5, (245, 248, 252, 255))
        pic.disc(c, 26, 4, colour)
    elif kind == "info":
        pic.disc(c, 14, 3, colour)
        pic.rect(21, 20, 27, 36, colour)
        pic.rect(18, 20, 22, 23, colour)
        pic.rect(18, 33, 30, 36, colour)
    elif kind in ("link", "unlink"):
        shift = 0 if kind == "link" else 3
        pic.ring(c - 6 - shift, c + 6 + shift, 5, 8, colour)
        pic.ring(c + 6 + shift, c - 6 - shift, 5, 8, colour)
        if kind == "link":
            pic.line(c - 5, c + 5, c + 5, c - 5, 3, colour)
        else:
            pic.line(14, 14, 34, 34, 2, (220, 50, 47, 255))
    elif kind == "reformat":
        # A stack of slices: three offset sheets, the front one filled.
        for i, (x, y) in enumerate(((17, 11), (14, 15), (11, 19))):
            pic.rect(x, y, x + 19, y + 17, colour)
            if i < 2:
                pic.rect(x + 2, y + 2, x + 17, y + 15, (245, 248, 252, 255))
        pic.rect(15, 26, 26, 29, (245, 248, 252, 255))
    return pic


def make_viewer_tools_sheet():
    """The quick toolbar's buttons and the window menu's layout icons, in a
    sheet of their own (res/viewerTools.plist). The window-curve and colour
    table icons of the viewer's menus are those of the tool menu's sheet."""
    frames = [("res/%s.png" % name, tool_button(kind)) for name, kind in (
        ("fullscreen", "fullscreen"), ("fullscreen_exit", "fullscreen_exit"),
        ("favoriteBlue", "favorite"), ("cameraBlue", "camera"), ("dcmInfoBlue", "info"),
        ("link", "link"), ("unlink", "unlink"), ("reformat", "reformat"))]
    grids = {"1x1": [(0, 0, 1, 1)],
             "1x2": [(0, 0, 0.5, 1), (0.5, 0, 0.5, 1)],
             "2x1": [(0, 0, 1, 0.5), (0, 0.5, 1, 0.5)],
             "1x3": [(0, 0, 1 / 3, 1), (1 / 3, 0, 1 / 3, 1), (2 / 3, 0, 1 / 3, 1)],
             "3x1": [(0, 0, 1, 1 / 3), (0, 1 / 3, 1, 1 / 3), (0, 2 / 3, 1, 1 / 3)]}
    frames += [("res/app%s.png" % name, protocol_icon(cells, size=40)) for name, cells in grids.items()]
    make_sheet("res/viewerTools.plist", frames)
def make_tool_sheet():
    """The tool menu's icons (res/toolDisk.plist), 24 x 24, light strokes
    for the menu's dark background; the viewer's tool menu loads the sheet
    with its first menu."""
    size = 24
    ink = (225, 232, 240, 255)
    accent = (255, 196, 64, 255)

    def pic():
        return Picture(size, size)

    def back_arrow():
        p = pic()
        p.line(5, 12, 19, 12, 3, ink)
        p.line(5, 12, 11, 6, 3, ink)
        p.line(5, 12, 11, 18, 3, ink)
        return p

    def curve(fn):
        p = pic()
        p.line(3, 21, 21, 21, 1, (150, 160, 172, 255))
        p.line(3, 3, 3, 21, 1, (150, 160, 172, 255))
        points = [(3 + 18 * i / 12.0, 21 - 18 * fn(i / 12.0)) for i in range(13)]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            p.line(x0, y0, x1, y1, 2, accent)
        return p

    def ramp(stops):
        p = pic()
        for x in range(2, 22):
            t = (x - 2) / 19.0
            colour = [int(round(c)) for c in through_stops(stops, int(t * 255))]
            p.rect(x, 4, x + 1, 20, tuple(colour) + (255,))
        return p

    def grid(columns, rows):
        p = pic()
        p.rect(2, 3, 22, 21, ink)
        w = 20 // columns
        h = 18 // rows
        for c in range(columns):
            for r in range(rows):
                p.rect(3 + c * w, 4 + r * h, 1 + (c + 1) * w, 2 + (r + 1) * h, (60, 120, 180, 255))
        return p

    def arrow_pointer():
        p = pic()
        for y in range(3, 19):
            p.rect(6, y, 6 + (y - 3) * 10 // 16 + 1, y + 1, ink)
        p.line(11, 14, 16, 21, 3, ink)
        return p

    def label_tag():
        p = pic()
        p.rect(4, 6, 20, 18, ink)
        p.rect(7, 10, 17, 11, (60, 120, 180, 255))
        p.rect(7, 13, 14, 14, (60, 120, 180, 255))
        return p

    def ruler():
        p = pic()
        p.line(4, 19, 20, 5, 2, accent)
        p.disc(4, 19, 2.5, ink)
        p.disc(20, 5, 2.5, ink)
        return p

    def angle():
        p = pic()
        p.line(4, 20, 20, 20, 2, accent)
        p.line(4, 20, 16, 5, 2, accent)
        p.ring(4, 20, 7, 8.5, ink, gap=(55, 360))
        return p

    def polygon():
        p = pic()
        points = [(4, 16), (9, 4), (19, 7), (20, 18), (11, 21), (4, 16)]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            p.line(x0, y0, x1, y1, 2, accent)
        return p

    def cross():
        p = pic()
        p.line(12, 3, 12, 21, 2, accent)
        p.line(3, 12, 21, 12, 2, accent)
        return p

    def circle():
        p = pic()
        p.ring(12, 12, 7, 9, accent)
        p.disc(12, 12, 2, ink)
        return p

    def plane(kind):
        p = pic()
        p.ring(12, 12, 8, 10, ink)
        if kind == "axial":
            p.rect(3, 11, 21, 13, accent)
        elif kind == "sag":
            p.rect(11, 3, 13, 21, accent)
        else:
            p.line(5, 18, 19, 6, 2, accent)
        return p

    def volume():
        p = pic()
        p.disc(12, 12, 9, (200, 120, 90, 255))
        p.disc(9, 9, 4, (245, 205, 180, 255))
        return p

    grey = [(0, (0, 0, 0)), (255, (255, 255, 255))]
    frames = [
        ("imgs/return.png", back_arrow()),
        ("imgs/Linear.png", curve(lambda t: t)),
        ("imgs/Log10.png", curve(lambda t: math.log10(1 + 9 * t))),
        ("imgs/Log10Inv.png", curve(lambda t: (10 ** t - 1) / 9)),
        ("imgs/bwInverse.png", ramp([(0, (255, 255, 255)), (255, (0, 0, 0))])),
        ("imgs/noClut.png", ramp(grey)),
        ("imgs/hotMetal.png", ramp([(0, (0, 0, 0)), (96, (200, 30, 0)), (176, (255, 170, 0)), (255, (255, 255, 255))])),
        ("imgs/geColor.png", ramp([(0, (0, 0, 0)), (64, (0, 60, 200)), (128, (0, 200, 80)), (192, (255, 220, 0)), (255, (255, 255, 255))])),
        ("imgs/perfusion.png", ramp([(0, (0, 0, 80)), (85, (0, 160, 255)), (170, (255, 255, 0)), (255, (255, 0, 0))])),
        ("imgs/win1x1.png", grid(1, 1)),
        ("imgs/win1x2.png", grid(2, 1)),
        ("imgs/win2x1.png", grid(1, 2)),
        ("imgs/win2x2.png", grid(2, 2)),
        ("imgs/arrow.png", arrow_pointer()),
        ("imgs/roiLabel.png", label_tag()),
        ("imgs/roiLine.png", ruler()),
        ("imgs/angle.png", angle()),
        ("imgs/curve.png", polygon()),
        ("imgs/cross.png", cross()),
        ("imgs/point.png", circle()),
        ("imgs/AxialSmall.png", plane("axial")),
        ("imgs/SagSmall.png", plane("sag")),
        ("imgs/CorSmall.png", plane("cor")),
        ("imgs/vr.png", volume()),
    ]
    make_sheet("res/toolDisk.plist", frames)
# --- desktop viewer scene -----------------------------------------------------------

VIEWER_BAR = (44, 50, 60)
VIEWER_TITLE = (230, 236, 244)

# Each tool panel: (title, sliders, buttons). A button is (name, title).
VIEW_BUTTONS = [("btnViewAxial", "Axial"), ("btnViewSagittal", "Sagittal"), ("btnViewCoronal", "Coronal"),
                ("btnViewVR", "3D"), ("btnOblique", "Oblique")]
TILE_BUTTONS = [("btnTile1x1", "1x1"), ("btnTile1x2", "1x2"), ("btnTile2x1", "2x1"), ("btnTile2x2", "2x2"),
                ("btnTileAuto", "Auto")]
TOOL_BUTTONS = [("btnCmdSelection", "Select"), ("btnCmdMove", "Move"), ("btnCmdZoom", "Zoom"),
                ("btnCmdRotate", "Rotate"), ("btnCmdRotateImage", "Turn"), ("btnCmdFlipX", "Flip X"),
                ("btnCmdFlipY", "Flip Y")]
CINE_BUTTONS = [("btnCmdPrior", "Prior"), ("btnCmdPlay", ""), ("btnCmdNext", "Next")]
WINDOW_BUTTONS = [("btnCmdWL", "W/L"), ("btnCmdClut", "Colour"), ("btnCmdWLOpaticy", "Curve")]
ROI_BUTTONS = [("btnCmdPoint", "Point"), ("btnCmdLine", "Length"), ("btnCmdAngle", "Angle"),
               ("btnCmdPolygon", "Polygon"), ("btnCmdCircle", "Circle"), ("btnROILabel", "Label"),
               ("btnROISelection", "Pick"), ("btnCmdRemoveROI", "Remove")]
ORIENTATION_BUTTONS = [("btnCmdOriS", "S"), ("btnCmdOriI", "I"), ("btnCmdOriA", "A"), ("btnCmdOriP", "P"),
                       ("btnCmdOriR", "R"), ("btnCmdOriL", "L")]
PHASE_BUTTONS = [("btn4DPrior", "<"), ("btn4DMenu", "Phase 1"), ("btn4DNext", ">")]
CAPTURE = [("btnCmdCapture", "Capture")]

TOOL_PANELS = {
    "2DTool": (["sliderSlice"], [TILE_BUTTONS, TOOL_BUTTONS, CINE_BUTTONS, WINDOW_BUTTONS, ROI_BUTTONS, CAPTURE]),
    "3DTool": (["sliderSlice"], [VIEW_BUTTONS, TOOL_BUTTONS, CINE_BUTTONS,
                                 WINDOW_BUTTONS + [("btnCmdSlab", "Slab")], ROI_BUTTONS, CAPTURE]),
    "3DVRTool": (["sliderSlice", "slideLod"], [VIEW_BUTTONS, ORIENTATION_BUTTONS,
                                               [("btnCmdMove", "Move"), ("btnCmdZoom", "Zoom"),
                                                ("btnCmdRotate", "Rotate")],
                                               [("btnCmdClut", "Colour"), ("btnCmdWLOpaticy", "Curve")], CAPTURE]),
    "4DTool": (["sliderSlice"], [PHASE_BUTTONS, VIEW_BUTTONS, TOOL_BUTTONS[:3], CINE_BUTTONS,
                                 WINDOW_BUTTONS[:2], [("btnCmdLine", "Length"), ("btnCmdAngle", "Angle"),
                                                      ("btnCmdRemoveROI", "Remove")], CAPTURE]),
    "3DObliqueTool": (["sliderSlice"], [VIEW_BUTTONS, TOOL_BUTTONS[1:5],
                                        WINDOW_BUTTONS[:2] + [("btnCmdSlab", "Slab")],
                                        [("btnCmdLine", "Length"), ("btnCmdAngle", "Angle")], CAPTURE]),
}
PORTRAIT_NAMES = {"2DTool": "2DToolPS", "3DTool": "3DToolPS", "3DVRTool": "3DVRToolPS", "4DTool": "4DToolPS",
                  "3DObliqueTool": "3DToolObliquePS"}


def panel_button(name, title, x, y, adapt):
    node = {"type": "Button", "name": name, "pos": [x, y], "anchor": [0.5, 0.5], "size": [64, 52],
            "images": {"normal": {"frame": "imgs/toolButton.png"}, "pressed": {"frame": "imgs/toolButtonDown.png"}},
            "title": title, "titleColor": list(VIEWER_TITLE), "titleFontSize": 12, "pressedAction": True,
            "adapt": adapt}
    if name == "btnCmdPlay":
        node["images"] = {"normal": {"frame": "imgs/play.png"}, "pressed": {"frame": "imgs/play.png"},
                          "disabled": {"frame": "imgs/play.png"}}
        node["tag"] = 2002
    if name == "btn4DMenu":
        node["size"] = [132, 52]
    return node


def slider(name, x, y, width, adapt):
    return {"type": "Slider", "name": name, "pos": [x, y], "anchor": [0, 0.5], "size": [width, 24],
            "images": {"bar": {"frame": "imgs/sliderBar.png"}, "progress": {"frame": "imgs/sliderProgress.png"},
                       "ball": {"frame": "imgs/sliderBall.png"}},
            "percent": 50 if name == "slideLod" else 0, "adapt": adapt}


def slider_label(text, x, y, adapt):
    return {"type": "Text", "name": "", "text": text, "fontSize": 13, "color": list(VIEWER_TITLE),
            "pos": [x, y], "anchor": [0, 0.5], "adapt": adapt}


def tool_layout(name, sliders, groups, portrait):
    """Landscape: a 300-wide column, sliders on top, then each group in rows of
    four. Portrait: a 300-high row, sliders on the left in a column of 220,
    then the groups in columns of four rows."""
    children = []
    if not portrait:
        top = {"h": "left", "v": "top"}
        y = 0
        for s in sliders:
            children.append(slider_label("Slice" if s == "sliderSlice" else "Detail", 12, -y - 18, top))
            children.append(slider(s, 70, -y - 18, 215, top))
            y += 40
        y += 14
        for group in groups:
            for i, (button, title) in enumerate(group):
                col, row = i % 4, i // 4
                if button == "btn4DMenu":
                    col = 1.5  # twice as wide: it takes the second and third columns
                elif button == "btn4DNext":
                    col = 3
                children.append(panel_button(button, title, 40 + col * 72, -y - row * 60 - 28, top))
            y += ((len(group) + 3) // 4) * 60 + 8
        if name == "3DVRTool":
            children.append({"type": "Layout", "name": "presetList", "size": [284, 150], "pos": [8, -y - 160],
                             "background": {"color": [60, 66, 78], "opacity": 255}, "adapt": top})
            y += 170
        height = max(y + 10, 400)
        for c in children:
            c["pos"][1] += height
        size = [300, height]
    else:
        left = {"h": "left", "v": "top"}
        x = 10
        for i, s in enumerate(sliders):
            children.append(slider_label("Slice" if s == "sliderSlice" else "Detail", x, 270 - i * 40, left))
            children.append(slider(s, x + 50, 270 - i * 40, 160, left))
        if sliders:
            x += 225
        if name == "3DVRToolPS":
            children.append({"type": "Layout", "name": "presetList", "size": [210, 170], "pos": [10, 20],
                             "background": {"color": [60, 66, 78], "opacity": 255}, "adapt": left})
        for group in groups:
            for i, (button, title) in enumerate(group):
                col, row = i // 4, i % 4
                children.append(panel_button(button, title, x + 36 + col * 72, 262 - row * 66, left))
            x += ((len(group) + 3) // 4) * 72 + 10
            if any(b == "btn4DMenu" for b, _ in group):
                x += 36
        size = [max(x + 10, 800), 300]
    if name in ("3DVRTool", "3DVRToolPS"):
        # The volume view's slice slider turns the volume and springs back to
        # the middle when let go: it starts there, so that it turns either way.
        for c in children:
            if c.get("name") == "sliderSlice":
                c["percent"] = 50
    return {"viewkitLayout": 1, "designSize": size,
            "root": {"type": "Layout", "name": name, "size": size,
                     "background": {"color": list(VIEWER_BAR), "opacity": 255}, "children": children}}


def top_bar_buttons(names, positions, adapt):
    titles = {"goBack": "Back", "btnCmdFavorite": "Favourites", "btnCmdProtocal": "Protocol",
              "btnCmdChoosePatient": "Series", "btnCmdWindow": "Layout"}
    return [{"type": "Button", "name": n, "pos": list(p), "anchor": [0.5, 0.5], "size": [64, 56],
             "images": {"normal": {"frame": "imgs/toolButton.png"}, "pressed": {"frame": "imgs/toolButtonDown.png"}},
             "title": titles[n], "titleColor": list(VIEWER_TITLE), "titleFontSize": 11, "pressedAction": True,
             "adapt": adapt} for n, p in zip(names, positions)]


def make_viewer_layouts():
    names = ["goBack", "btnCmdChoosePatient", "btnCmdProtocal", "btnCmdWindow", "btnCmdFavorite"]
    landscape = {"viewkitLayout": 1, "designSize": [1280, 800], "root": {
        "type": "Layout", "name": "singleViewPC", "size": [1280, 800], "children": [
            {"type": "Layout", "name": "toolColumn", "size": [300, 800], "pos": [0, 0],
             "background": {"color": list(VIEWER_BAR), "opacity": 255}, "adapt": {"h": "left", "v": "stretch"}},
            {"type": "Layout", "name": "topBar", "size": [300, 120], "pos": [0, 680],
             "background": {"color": [30, 34, 42], "opacity": 255}, "adapt": {"h": "left", "v": "top"},
             "children": [{"type": "Text", "name": "title", "text": "Viewer", "fontSize": 16,
                           "color": list(VIEWER_TITLE), "pos": [12, 104], "anchor": [0, 0.5]}] +
             top_bar_buttons(names, [(38 + i * 56, 50) for i in range(5)], {"h": "left", "v": "top"})},
            {"type": "Layout", "name": "columnEdge", "size": [4, 800], "pos": [300, 0],
             "background": {"color": [20, 22, 28], "opacity": 255}, "adapt": {"h": "left", "v": "stretch"}},
        ]}}
    for b in landscape["root"]["children"][1]["children"][1:]:
        b["size"] = [52, 56]
    portrait = {"viewkitLayout": 1, "designSize": [800, 1280], "root": {
        "type": "Layout", "name": "singleViewPS", "size": [800, 1280], "children": [
            {"type": "Layout", "name": "topBar", "size": [800, 80], "pos": [0, 1200],
             "background": {"color": [30, 34, 42], "opacity": 255}, "adapt": {"h": "stretch", "v": "top"},
             "children": [{"type": "Text", "name": "title", "text": "Viewer", "fontSize": 18,
                           "color": list(VIEWER_TITLE), "pos": [90, 40], "anchor": [0, 0.5]}] +
             top_bar_buttons(names[:1], [(40, 40)], {"h": "left", "v": "center"}) +
             top_bar_buttons(names[1:], [(800 - 40 - (3 - i) * 72, 40) for i in range(4)],
                             {"h": "right", "v": "center"})},
        ]}}
    no_support = {"viewkitLayout": 1, "designSize": [420, 160], "root": {
        "type": "Layout", "name": "noSupport", "size": [420, 160],
        "background": {"color": [250, 250, 250], "opacity": 255}, "children": [
            {"type": "Text", "name": "intro", "text": "", "fontSize": 22, "color": [60, 60, 60],
             "pos": [210, 80], "anchor": [0.5, 0.5], "hAlign": "center", "vAlign": "center", "area": [400, 140]}]}}
    docs = {"singleViewPC": landscape, "singleViewPS": portrait, "noSupport": no_support}
    for name, (sliders, groups) in TOOL_PANELS.items():
        docs[name] = tool_layout(name, sliders, groups, False)
        docs[PORTRAIT_NAMES[name]] = tool_layout(PORTRAIT_NAMES[name], sliders, groups, True)
    for name, doc in docs.items():
        write("res/pad/%s.ui.json" % name, (json.dumps(doc, indent=1) + "\n").encode("utf-8"))


def make_viewer_sheet():
    white = (235, 240, 246, 255)
    play = Picture(64, 52, (58, 66, 80, 255))
    for y in range(14, 39):
        reach = 12 - abs(y - 26)
        play.rect(26, y, 27 + int(reach * 1.4), y + 1, white)
    pause = Picture(64, 52, (58, 66, 80, 255))
    pause.rect(24, 14, 30, 38, white)
    pause.rect(35, 14, 41, 38, white)
    button = Picture(64, 52, (58, 66, 80, 255))
    button.rect(0, 0, 64, 1, (88, 98, 114, 255))
    pressed = Picture(64, 52, (40, 120, 220, 255))
    ball = Picture(22, 22)
    ball.disc(11, 11, 10.5, (240, 244, 250, 255))
    # The phone viewer's menu icons and the picture scene's export button.
    ink = (40, 120, 220, 255)
    info = Picture(48, 48)
    info.ring(24, 24, 19, 22, ink)
    info.disc(24, 34, 2.5, ink)
    info.rect(22, 10, 26, 29, ink)
    favorite = Picture(48, 48)
    favorite.disc(17, 30, 9, (220, 60, 70, 255))
    favorite.disc(31, 30, 9, (220, 60, 70, 255))
    for y in range(8, 30):
        half = (y - 8) * 0.75
        favorite.rect(int(24 - half), y, int(24 + half) + 1, y + 1, (220, 60, 70, 255))
    export = Picture(48, 48)
    export.rect(8, 6, 40, 9, ink)
    export.rect(8, 6, 11, 26, ink)
    export.rect(37, 6, 40, 26, ink)
    export.rect(22, 14, 26, 40, ink)
    export.line(24, 42, 14, 32, 3, ink)
    export.line(24, 42, 34, 32, 3, ink)
    make_sheet("res/viewer.plist", [
        ("imgs/DCMInfo.png", info),
        ("imgs/favorite.png", favorite),
        ("imgs/export.png", export),
        ("imgs/play.png", play),
        ("imgs/pause.png", pause),
        ("imgs/toolButton.png", button),
        ("imgs/toolButtonDown.png", pressed),
        ("imgs/sliderBar.png", Picture(40, 6, (90, 98, 112, 255))),
        ("imgs/sliderProgress.png", Picture(40, 6, (40, 120, 220, 255))),
        ("imgs/sliderBall.png", ball),
    ])


if __name__ == "__main__":
    make_lang()
    make_splash()
    make_sheets()
    make_patient_sheet()
    make_dcm_node_sheet()
    make_image_sdk()
    make_www()
    make_web_scripts()
    make_example()
    make_presets()
    make_volume_pictures()
    make_colour_tables()
    make_view_buttons()
    make_add_series_button()
    make_protocols()
    make_viewer_tools_sheet()
    make_tool_sheet()
    make_viewer_layouts()
    make_viewer_sheet()
