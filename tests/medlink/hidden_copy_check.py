#!/usr/bin/python3
"""Compares an anonymised copy with its source, read with pydicom.

usage: hidden_copy_check.py source copy run_text replacement

Prints one line per difference from what the copy must be, nothing when it
is right:
  - Patient's Name, Patient ID and Series Number hold the replacement, the
    Patient's Birth Date is present and empty;
  - the identifying attributes listed below and every private element are
    gone from the top level;
  - the Series Instance UID is "2.25." + the decimal of the first 16 bytes
    of SHA-256 over (source series UID + "/" + run text), big-endian;
  - the SOP Instance UID is a new "2.25." UID, the same in the file meta;
  - every other top-level attribute, the pixel data's bytes among them, is
    the source's (group lengths aside), and so is the transfer syntax.
"""
import hashlib
import re
import sys
import warnings

import pydicom

# The replacement text in Series Number (IS) is no number: pydicom warns.
warnings.simplefilter("ignore")

source_path, copy_path, run_text, replacement = sys.argv[1:5]
source = pydicom.dcmread(source_path, force=True)
copy = pydicom.dcmread(copy_path)
problems = []

REPLACED = [(0x0010, 0x0010), (0x0010, 0x0020), (0x0020, 0x0011)]
EMPTIED = [(0x0010, 0x0030)]
REMOVED = [(0x0010, 0x1000), (0x0010, 0x1001), (0x0010, 0x1002), (0x0010, 0x1040), (0x0010, 0x4000),
           (0x0008, 0x0050), (0x0008, 0x0080), (0x0008, 0x0081), (0x0008, 0x0090), (0x0008, 0x1050),
           (0x0008, 0x1070), (0x0008, 0x1010), (0x0018, 0x1000)]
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
for tag in REMOVED:
    if tag in copy:
        problems.append("%s is still there" % pydicom.tag.Tag(*tag))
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

for elem in source:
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
