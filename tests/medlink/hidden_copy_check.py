#!/usr/bin/python3
"""Compares an anonymised copy with its source, read with pydicom.

usage: hidden_copy_check.py source copy run_text replacement

Prints one line per difference from what the copy must be, nothing when it
is right:
  - Patient's Name, Patient ID and Series Number hold the replacement, the
    Patient's Birth Date is present and empty; inside sequences, at any
    depth, a Patient's Name or ID holds the replacement and a Patient's
    Birth Date is empty;
  - the identifying attributes listed below are gone from every level, and
    every private element from the top level;
  - the Series Instance UID is "2.25." + the decimal of the first 16 bytes
    of SHA-256 over (source series UID + "/" + run text), big-endian;
  - the SOP Instance UID is a new "2.25." UID, the same in the file meta;
  - every other top-level attribute, the pixel data's bytes among them, is
    the source's (group lengths aside; sequences with the rules above
    applied inside), and so is the transfer syntax.
"""
import hashlib
import re
import sys
import warnings
from copy import deepcopy

import pydicom

# The replacement text in Series Number (IS) is no number: pydicom warns.
warnings.simplefilter("ignore")

source_path, copy_path, run_text, replacement = sys.argv[1:5]
source = pydicom.dcmread(source_path, force=True)
copy = pydicom.dcmread(copy_path)
problems = []

REPLACED = [(0x0010, 0x0010), (0x0010, 0x0020), (0x0020, 0x0011)]
EMPTIED = [(0x0010, 0x0030)]
# The patient's, the visit's, the staff's and the site's identifying
# attributes.
REMOVED = [
    # the patient
    (0x0010, 0x1000), (0x0010, 0x1001), (0x0010, 0x1002), (0x0010, 0x1005), (0x0010, 0x1060), (0x0010, 0x0032),
    (0x0010, 0x0021), (0x0010, 0x0024), (0x0010, 0x1040), (0x0010, 0x2154), (0x0010, 0x2155), (0x0010, 0x2150),
    (0x0010, 0x2152), (0x0010, 0x1090), (0x0010, 0x1050), (0x0010, 0x0050), (0x0010, 0x1080), (0x0010, 0x1081),
    (0x0010, 0x2180), (0x0010, 0x21F0), (0x0010, 0x2297), (0x0010, 0x2299), (0x0010, 0x4000), (0x0010, 0x21B0),
    # the visit
    (0x0038, 0x0010), (0x0038, 0x0011), (0x0038, 0x0014), (0x0038, 0x0004), (0x0038, 0x0060), (0x0038, 0x0064),
    (0x0038, 0x0300), (0x0038, 0x0400), (0x0038, 0x4000), (0x0008, 0x0050),
    # the staff
    (0x0008, 0x0090), (0x0008, 0x0092), (0x0008, 0x0094), (0x0008, 0x0096), (0x0008, 0x009C), (0x0008, 0x009D),
    (0x0008, 0x1048), (0x0008, 0x1049), (0x0008, 0x1050), (0x0008, 0x1052), (0x0008, 0x1060), (0x0008, 0x1062),
    (0x0008, 0x1070), (0x0008, 0x1072), (0x0032, 0x1032), (0x0032, 0x1031), (0x0032, 0x1033), (0x0040, 0x0006),
    (0x0040, 0x000B), (0x0040, 0x1010), (0x0040, 0x1011), (0x0040, 0x2008), (0x0040, 0x2009), (0x0040, 0x2010),
    (0x0040, 0x1102), (0x0040, 0x1103),
    # the site
    (0x0008, 0x0080), (0x0008, 0x0081), (0x0008, 0x0082), (0x0008, 0x1040), (0x0008, 0x1010), (0x0018, 0x1000),
]
# Replaced or emptied inside sequences too.
NESTED_REPLACED = [(0x0010, 0x0010), (0x0010, 0x0020)]
NESTED_EMPTIED = [(0x0010, 0x0030)]
NEW_UIDS = [(0x0020, 0x000E), (0x0008, 0x0018)]
CHANGED = set(pydicom.tag.Tag(*t) for t in REPLACED + EMPTIED + REMOVED + NEW_UIDS)

for tag in REPLACED:
    elem = copy.get(tag)
    if elem is None or str(elem.value) != replacement:
        problems.append("%s is %r, not the replacement" % (pydicom.tag.Tag(*tag), None if elem is None else elem.value))
for tag in EMPTIED:
    elem = copy.get(tag)
    if elem is None or elem.value not in ("", None):
        problems.append("%s is not present and empty" % pydicom.tag.Tag(*tag))


def items(ds, depth=0):
    """Every data set of ds with its depth: ds itself, then the items of
    its sequences, depth first."""
    yield depth, ds
    for elem in ds:
        if elem.VR == "SQ":
            for item in elem.value:
                yield from items(item, depth + 1)


for depth, item in items(copy):
    where = " inside a sequence" if depth else ""
    for tag in REMOVED:
        if tag in item:
            problems.append("%s is still there%s" % (pydicom.tag.Tag(*tag), where))
    if depth == 0:
        continue
    for tag in NESTED_REPLACED:
        if tag in item and str(item[tag].value) != replacement:
            problems.append("%s%s is %r, not the replacement" % (pydicom.tag.Tag(*tag), where, item[tag].value))
    for tag in NESTED_EMPTIED:
        if tag in item and item[tag].value not in ("", None):
            problems.append("%s%s is not empty" % (pydicom.tag.Tag(*tag), where))
for elem in copy:
    if elem.tag.is_private:
        problems.append("private %s is still there" % elem.tag)

source_series = str(source.get("SeriesInstanceUID", ""))
digest = hashlib.sha256((source_series + "/" + run_text).encode()).digest()
expected_series = "2.25." + str(int.from_bytes(digest[:16], "big"))
if str(copy.get("SeriesInstanceUID", "")) != expected_series:
    problems.append("series UID %s, expected %s" % (copy.get("SeriesInstanceUID", ""), expected_series))
sop = str(copy.get("SOPInstanceUID", ""))
if not re.fullmatch(r"2\.25\.(0|[1-9][0-9]*)", sop) or int(sop[5:]) >= 2**128:
    problems.append("SOP instance UID %r is not a 2.25 UID" % sop)
if sop == str(source.get("SOPInstanceUID", "")):
    problems.append("SOP instance UID kept")
if str(copy.file_meta.get("MediaStorageSOPInstanceUID", "")) != sop:
    problems.append("file meta SOP instance UID %s differs from %s" % (copy.file_meta.get("MediaStorageSOPInstanceUID"), sop))

source_xfer = source.file_meta.get("TransferSyntaxUID") if hasattr(source, "file_meta") else None
if source_xfer and copy.file_meta.get("TransferSyntaxUID") != source_xfer:
    problems.append("transfer syntax %s, source %s" % (copy.file_meta.get("TransferSyntaxUID"), source_xfer))

# The source as the copy must hold it: the rules applied inside sequences
# (group lengths inside them left out of both).
expected = deepcopy(source)
for depth, item in items(expected):
    if depth == 0:
        continue
    for tag in REMOVED:
        if tag in item:
            del item[tag]
    for tag in NESTED_REPLACED:
        if tag in item:
            item[tag].value = replacement
    for tag in NESTED_EMPTIED:
        if tag in item:
            item[tag].value = ""
for ds in (expected, copy):
    for depth, item in items(ds):
        for tag in [elem.tag for elem in item if depth and elem.tag.element == 0]:
            del item[tag]

for elem in expected:
    # Group lengths are recomputed for what is left.
    if elem.tag.is_private or elem.tag in CHANGED or elem.tag.element == 0:
        continue
    other = copy.get(elem.tag)
    if other is None:
        problems.append("%s %s is missing" % (elem.tag, elem.keyword))
    elif other.value != elem.value:
        problems.append("%s %s changed" % (elem.tag, elem.keyword))
for elem in copy:
    if elem.tag not in source and elem.tag not in CHANGED and elem.tag.element != 0:
        problems.append("%s %s was added" % (elem.tag, elem.keyword))

print("\n".join(problems), end="")
