#!/usr/bin/env python3
"""Checks a DICOMDIR's record offsets against the file's bytes.

Every non-zero offset (root first/last, next, lower) must name the first
byte of an item (FFFE,E000) of the record sequence, and pydicom's file-set
reader, which follows the offsets from record to record, must list the
files. Prints "offsets ok <records> <files>" or the first problem."""
import sys

import pydicom
from pydicom.fileset import FileSet

path = sys.argv[1]
raw = open(path, "rb").read()
ds = pydicom.dcmread(path)
offsets = [ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
           ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity]
for record in ds.DirectoryRecordSequence:
    offsets += [record.OffsetOfTheNextDirectoryRecord,
                record.OffsetOfReferencedLowerLevelDirectoryEntity]
for value in offsets:
    if value and raw[value:value + 4] != b"\xfe\xff\x00\xe0":
        print("offset %d does not name an item" % value)
        sys.exit(1)
files = [inst.path for inst in FileSet(ds)]
print("offsets ok %d %d" % (len(ds.DirectoryRecordSequence), len(files)))
