"""Writes the seed corpus of every fuzz target into OUT/<target>/.

  make_seeds.py OUT

Seeds are made here (hostile DICOM files, zips, texts) or picked from
pydicom's small test files and the project's own layout files."""
import base64
import glob
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "medlink_net"))
sys.path.insert(0, os.path.join(ROOT, "tests", "medlink"))
import hostile  # noqa: E402
import palette_images  # noqa: E402
import pydicom  # noqa: E402

SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
CHARSETS = "/usr/lib/python3/dist-packages/pydicom/data/charset_files"


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def sequence(group, element, *items):
    """An explicit VR sequence of defined length holding the items."""
    body = b"".join(struct.pack("<HHI", 0xFFFE, 0xE000, len(i)) + i for i in items)
    return struct.pack("<HH2sHI", group, element, b"SQ", 0, len(body)) + body


def functional_groups():
    """The shared and per-frame functional groups of an enhanced image:
    pixel measures and rescale shared, a window per frame."""
    el = hostile.el
    shared = sequence(0x28, 0x9110, el(0x28, 0x30, "DS", "0.5\\0.25")) + sequence(
        0x28, 0x9145, el(0x28, 0x1052, "DS", "-1024") + el(0x28, 0x1053, "DS", "1"))
    frames = [sequence(0x28, 0x9132, el(0x28, 0x1050, "DS", centre) + el(0x28, 0x1051, "DS", "400"))
              for centre in ("40", "77")]
    return sequence(0x5200, 0x9229, shared) + sequence(0x5200, 0x9230, *frames)


def dicom(out):
    for target in ("fuzz_dicom_file", "fuzz_prescan", "fuzz_header_walk", "fuzz_hide_info"):
        folder = os.path.join(out, target)
        hostile.make(folder)
        write(folder, "enhanced.dcm", hostile.file_of("30.3", hostile.image("30.3", extra=functional_groups())))
        # Just past the nesting limit, small enough to mutate quickly.
        write(folder, "deep65.dcm", hostile.file_of("30.1", hostile.image("30.1", extra=hostile.nested_undefined(65))))
        write(folder, "deep60_defined.dcm",
              hostile.file_of("30.2", hostile.image("30.2", extra=hostile.nested_defined(60))))
        for path in sorted(glob.glob(os.path.join(SAMPLES, "*.dcm"))):
            if os.path.getsize(path) <= 8192:
                shutil.copy(path, folder)
    # Palette colour images, whose tables the reader applies.
    for target in ("fuzz_dicom_file", "fuzz_header_walk"):
        palette_images.write_all(os.path.join(out, target))


def japanese(out):
    # The value bytes of the Japanese samples' names, each after a selector
    # byte naming its declared sets (person names: bit 2).
    folder = os.path.join(out, "fuzz_japanese_text")
    for name, selector in (("chrH31", 4), ("chrH32", 5), ("chrJapMulti", 4)):
        value = pydicom.dcmread(os.path.join(CHARSETS, name + ".dcm"))["PatientName"].value
        write(folder, name, bytes([selector]) + value.original_string)
    write(folder, "jisx0212", bytes([2]) + b"A\x1b$(D\x30\x21\x1b(B\r\n\x1b)I\xb3")


def texts(out):
    folder = os.path.join(out, "fuzz_uijson")
    for i, text in enumerate([
        '{"ip":"127.0.0.1","port":"104","name":"Ward 3, CT room \\u0022A\\u0022 }"}',
        '{"Status":0,"msg":"ok","list":["a","b"],"obj":{"k":"v"}}',
        '{ "a" : "1" , "b" : "2" }',
        '{"path":"C:\\dicom\\","n":"1"}',
        '{"a":"say \\"hi\\" now","u":"\\u00e9\\ud83d\\ude00"}',
        'name\0Ward 3, CT room "A" }\0other \\ value',
    ]):
        write(folder, "text%d" % i, text)


def lan(out):
    folder = os.path.join(out, "fuzz_lan_datagram")
    message = {"ip": "127.0.0.9", "port": "4587", "name": 'Ward 3, CT room "A" }', "command": "ping",
               "device": "2", "appid": "app", "msg": "dicom_node_recognize", "userid": "u1"}
    text = "{" + ",".join('"%s":"%s"' % (k, v.replace('"', "\\u0022")) for k, v in message.items()) + "}"
    write(folder, "ping_base64", b"\1" + base64.b64encode(text.encode()))
    write(folder, "response_text", b"\0" + text.replace("ping", "response").encode())
    write(folder, "garbage", b"\1%%%not base64%%%")


def answers(out):
    folder = os.path.join(out, "fuzz_find_answer")
    write(folder, "study", "0008,0020[20040119]0008,0030[072730]0008,0080[Hospital]0010,0010[Doe^John]"
                           "0010,0020[ID1]0020,000d[1.2.3]0020,0010[S1]")
    write(folder, "series", "0008,0060[CT]0008,103e[Head]0020,000d[1.2.3]0020,000e[1.2.3.4]0020,0011[2]"
                            "0020,1209[120]")
    write(folder, "nested", "0010,0010[a[b]c]0008,0060[]]")


def layouts(out):
    folder = os.path.join(out, "fuzz_layout_json")
    os.makedirs(folder, exist_ok=True)
    for path in glob.glob(os.path.join(ROOT, "tests", "viewkit_ui", "fixtures", "*.json")):
        shutil.copy(path, folder)
    for path in sorted(glob.glob(os.path.join(ROOT, "resources", "**", "*.ui.json"), recursive=True))[:8]:
        if os.path.getsize(path) <= 16384:
            shutil.copy(path, folder)
    write(folder, "deep", "[" * 200 + "]" * 200)
    write(folder, "values", json.dumps({"a": [1, 2.5e300, -0.0, True, None, "x\u00e9"]}))


def presets(out):
    folder = os.path.join(out, "fuzz_vr_preset")
    os.makedirs(folder, exist_ok=True)
    shipped = os.path.join(ROOT, "resources", "app", "preset.dat")
    shutil.copy(shipped, os.path.join(folder, "shipped"))
    with open(shipped) as f:
        text = f.read()
    first = json.loads(text)["0"]
    write(folder, "record", base64.b64decode(first))
    write(folder, "many", '{"number":"2000000000","0":"' + first + '"}')
    write(folder, "points", '{"num":"3","pixel":"1|2|3|4|5&1|2|3|4&-1e40|nan|inf|0|1","bkcolor":"1|2"}')


def zips(out):
    folder = os.path.join(out, "fuzz_unzip")

    def archive(entries, method=zipfile.ZIP_DEFLATED):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as z:
            for name, data in entries:
                z.writestr(name, data)
        return buffer.getvalue()

    write(folder, "plain.zip", archive([("a.txt", "hello"), ("dir/b.txt", "world" * 10)]))
    write(folder, "stored.zip", archive([("s/t/u.bin", bytes(range(256)))], zipfile.ZIP_STORED))
    write(folder, "traversal.zip", archive([("../evil.txt", "x"), ("/abs.txt", "y"), ("ok.txt", "z")]))
    write(folder, "bomb.zip", archive([("zeros", bytes(1 << 20))]))


def manifests(out):
    folder = os.path.join(out, "fuzz_asset_manifest")
    digest = "0" * 63 + "a"
    write(folder, "manifest", '{"version":"1.2.1","packageUrl":"https://127.0.0.1/ud/assets/",'
                              '"remoteManifestUrl":"https://127.0.0.1/ud/project.manifest",'
                              '"assets":{"c.i":{"size":12,"sha256":"%s"},"res/pad/a b.json":'
                              '{"size":0,"sha256":"%s"}}}' % (digest, digest.upper()))
    write(folder, "version", '{"version":"1.2.1"}')
    write(folder, "unsafe", '{"version":"1","assets":{"..\\/x":{"size":1,"sha256":"%s"}}}' % digest)
    write(folder, "escapes", r'{"version":"\u00e9\ud83d\ude00","assets":{"a\u0000b":{"size":1e3,"sha256":""}}}')


def plists(out):
    folder = os.path.join(out, "fuzz_plist")
    for path in sorted(glob.glob(os.path.join(ROOT, "resources", "res", "*.plist")))[:4]:
        with open(path, "rb") as f:
            write(folder, os.path.basename(path), f.read())
    write(folder, "kinds", '<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><array><integer>-7'
                           '</integer><real>1e3</real><true/><false/><string>&amp;x</string><data>QUJD</data>'
                           '</array><key>b</key><dict/></dict></plist>')


def images(out):
    folder = os.path.join(out, "fuzz_image")
    for name in ("uitool/uitool.png",):
        with open(os.path.join(ROOT, "resources", name), "rb") as f:
            data = f.read()
        if len(data) <= 65536:
            write(folder, os.path.basename(name), data)
    # Small pictures: PNG written here (grey, colour with alpha), JPEG
    # converted from them by ImageMagick (baseline and progressive).
    def png(width, height, channels):
        colour = {1: 0, 3: 2, 4: 6}[channels]
        rows = b"".join(b"\0" + bytes((x * 4 + y * 3 + c * 50) % 256 for x in range(width) for c in range(channels))
                        for y in range(height))
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    grey, rgba = png(61, 47, 1), png(40, 33, 4)
    write(folder, "grey.png", grey)
    write(folder, "rgba.png", rgba)
    for name, source, options in (("grey.jpg", grey, []), ("colour-progressive.jpg", rgba, ["-interlace", "JPEG"])):
        done = subprocess.run(["convert", "png:-"] + options + ["jpeg:-"], input=source, capture_output=True)
        if done.returncode == 0:
            write(folder, name, done.stdout)


def listings(out):
    folder = os.path.join(out, "fuzz_objstore_listing")
    write(folder, "listing", '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>b</Name><Contents>'
                             '<Key>a/b&amp;c.zip</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified>'
                             '<Size>12</Size></Contents><Contents><Key></Key></Contents></ListBucketResult>')
    write(folder, "error", '<?xml version="1.0"?><Error><Code>NoSuchKey</Code><Message>m</Message></Error>')


def bridge_datasets(out):
    folder = os.path.join(out, "fuzz_scanbridge_dataset")
    # Data sets of small sample files, behind the syntax byte (0 implicit,
    # 1 explicit VR little endian).
    import pydicom
    for name, byte in (("MR_small.dcm", 1), ("CT_small.dcm", 1), ("rtplan.dcm", 0)):
        path = os.path.join(SAMPLES, name)
        if not os.path.exists(path):
            continue
        dataset = pydicom.dcmread(path)
        fp = pydicom.filebase.DicomFileLike(io.BytesIO())
        fp.is_little_endian, fp.is_implicit_VR = True, byte == 0
        pydicom.filewriter.write_dataset(fp, dataset)
        write(folder, name, bytes([byte]) + fp.parent.getvalue())


def command_streams(out):
    folder = os.path.join(out, "fuzz_command_check")
    # Streams as an association reads them, behind the two bytes that choose
    # where they are split: a C-ECHO request, a C-STORE request with a data
    # set, a command nesting a sequence, a PDV item longer than its PDU.
    def element(group, number, value, length=None):
        return struct.pack("<HHI", group, number, len(value) if length is None else length) + value

    def command(*elements):
        body = b"".join(elements)
        return element(0, 0, struct.pack("<I", len(body))) + body

    def pdata(control, fragment):
        pdv = struct.pack(">I", len(fragment) + 2) + bytes([1, control]) + fragment
        return struct.pack(">BBI", 4, 0, len(pdv)) + pdv

    echo = command(element(0, 0x0002, b"1.2.840.10008.1.1\0"), element(0, 0x0100, struct.pack("<H", 0x30)),
                   element(0, 0x0110, struct.pack("<H", 1)), element(0, 0x0800, struct.pack("<H", 0x0101)))
    store = command(element(0, 0x0002, b"1.2.840.10008.5.1.4.1.1.2\0"), element(0, 0x0100, struct.pack("<H", 1)),
                    element(0, 0x0800, struct.pack("<H", 0)))
    nested = echo + element(0x0040, 0xA730, b"", 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
    streams = {
        "echo": pdata(3, echo) + struct.pack(">BBI", 5, 0, 4) + bytes(4),
        "store": pdata(1, store[:20]) + pdata(3, store[20:]) + pdata(2, bytes(64)),
        "nested": pdata(3, nested),
        "long-pdv": struct.pack(">BBI", 4, 0, 16) + struct.pack(">I", 100) + bytes([1, 3]) + bytes(10),
    }
    for name, stream in streams.items():
        write(folder, name, struct.pack(">H", len(stream) // 2) + stream)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    dicom(out)
    japanese(out)
    texts(out)
    lan(out)
    answers(out)
    layouts(out)
    presets(out)
    zips(out)
    manifests(out)
    plists(out)
    images(out)
    listings(out)
    bridge_datasets(out)
    command_streams(out)


if __name__ == "__main__":
    main()
