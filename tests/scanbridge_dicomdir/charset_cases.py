"""Text values in the records of a DICOMDIR, for files in several character
sets: values within their maximum length are copied byte for byte, longer ones
are cut after the maximum number of characters (never inside one; a person
name per component group), and a value in ISO 2022 code extensions is kept
whole.

  charset_cases.py names          the case names, one a line
  charset_cases.py make DIR       DIR/<set>/IMG/IM, one MR file per set
  charset_cases.py check DIR      "ok NAME" or "bad NAME ..." for each case,
                                  reading DIR/<set>/DICOMDIR
"""
import os
import sys
import warnings

import pydicom
from pydicom.data import get_testdata_file

# folder: (Specific Character Set, Python codec)
SETS = {
    "utf8": ("ISO_IR 192", "utf-8"),
    "gb": ("GB18030", "gb18030"),
    "latin1": ("ISO_IR 100", "latin-1"),
    "ascii": (None, "ascii"),
    "jis": ("\\ISO 2022 IR 87", "iso2022_jp"),
}

# name, folder, keyword, value in the file, value expected in the record
CASES = [
    ("utf8 PN of three groups (66 bytes) whole", "utf8", "PatientName",
     "Watanabe^Shinnosuke=渡辺^慎之介=わたなべ^しんのすけ", None),
    ("utf8 LO of 24 characters (72 bytes) whole", "utf8", "StudyDescription",
     "头颅磁共振平扫加增强及弥散加权成像与血管成像检查", None),
    ("utf8 SH of 6 characters (18 bytes) whole", "utf8", "StationName", "磁共振一号机", None),
    ("utf8 LO of 70 characters cut to 64", "utf8", "SeriesDescription", "磁" * 70, "磁" * 64),
    ("utf8 PN cut per component group", "utf8", "PerformingPhysicianName",
     "あ" * 70 + "=Ito^Ken", "あ" * 64 + "=Ito^Ken"),
    ("gb18030 LO of 24 characters whole", "gb", "StudyDescription",
     "头颅磁共振平扫加增强及弥散加权成像与血管成像检查", None),
    ("gb18030 LO cut after a four-byte character", "gb", "SeriesDescription",
     "磁" * 63 + "\U00020000" * 3, "磁" * 63 + "\U00020000"),
    ("gb18030 LO whose characters hold 0x5C cut to 64", "gb", "ManufacturerModelName",
     "乗" * 70, "乗" * 64),
    ("latin1 LO cut at 64 bytes as before", "latin1", "StudyDescription", "é" * 70, "é" * 64),
    ("latin1 PN cut at 64 bytes as before", "latin1", "PatientName", "Ä" * 70, "Ä" * 64),
    ("ascii SH cut at 16 bytes as before", "ascii", "StationName", "S" * 20, "S" * 16),
    ("ascii PN groups cut to 64 each", "ascii", "PatientName",
     "A" * 70 + "=" + "B" * 10, "A" * 64 + "=" + "B" * 10),
    ("iso2022 LO with escapes (66 bytes) whole", "jis", "StudyDescription", "山" * 30, None),
]


def encoded(folder, text):
    return text.encode(SETS[folder][1])


def make(root):
    # pydicom warns of values over their maximum length in bytes; such
    # values are the point here.
    warnings.simplefilter("ignore")
    base = get_testdata_file("MR_small.dcm")
    for number, (folder, (charset, _)) in enumerate(SETS.items(), 1):
        ds = pydicom.dcmread(base)
        if charset is None:
            if "SpecificCharacterSet" in ds:
                del ds.SpecificCharacterSet
        else:
            ds.SpecificCharacterSet = charset
        ds.PatientID = "CHARSET%d" % number
        for _, where, keyword, value, _ in CASES:
            if where == folder:
                # The bytes are set as they are, so that the file holds
                # exactly the encoding under test.
                setattr(ds, keyword, encoded(folder, value))
        os.makedirs(os.path.join(root, folder, "IMG"), exist_ok=True)
        ds.save_as(os.path.join(root, folder, "IMG", "IM"))


def record_values(path):
    """(tag -> raw bytes) over all records of the DICOMDIR at path."""
    ds = pydicom.dcmread(path)
    values = {}
    for record in ds.DirectoryRecordSequence:
        for tag in list(record.keys()):
            raw = record.get_item(tag)
            if isinstance(raw.value, bytes):
                values[tag] = raw.value
    return values


def check(root):
    for name, folder, keyword, value, expected in CASES:
        want = encoded(folder, value if expected is None else expected)
        tag = pydicom.datadict.tag_for_keyword(keyword)
        source = pydicom.dcmread(os.path.join(root, folder, "IMG", "IM"))
        held = source.get_item(tag).value.rstrip(b" ")
        if held != encoded(folder, value):
            print("bad %s: the file holds %r" % (name, held))
            continue
        got = record_values(os.path.join(root, folder, "DICOMDIR")).get(tag)
        if got is None:
            print("bad %s: not in the records" % name)
        elif got.rstrip(b" ") != want:
            print("bad %s: %d bytes %r, want %d bytes" % (name, len(got), got[-8:], len(want)))
        else:
            print("ok %s" % name)


if __name__ == "__main__":
    if sys.argv[1] == "names":
        for case in CASES:
            print(case[0])
    elif sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "check":
        check(sys.argv[2])
