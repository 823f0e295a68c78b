#!/usr/bin/env python3
"""Rewrites a DICOMDIR with the same links between its records.

usage: reorder.py DICOMDIR ORDER [implicit] [no-group-length]

ORDER is "same", or the records' present indices in their new order
("i,j,k,..."). "implicit" stores the data set in implicit VR little endian;
"no-group-length" leaves the meta group's length (0002,0000) out. Every
offset (next, lower, root first and last) keeps naming the same record at
its new position, so readers that follow the offsets see the same tree.
Prints the new order of record types."""
import sys

import pydicom
from pydicom.sequence import Sequence
from pydicom.uid import ImplicitVRLittleEndian

path, order_text, options = sys.argv[1], sys.argv[2], sys.argv[3:]
ds = pydicom.dcmread(path)
records = list(ds.DirectoryRecordSequence)
order = list(range(len(records))) if order_text == "same" else [int(i) for i in order_text.split(",")]
assert sorted(order) == list(range(len(records))), "the order must name every record once"
index_at = {record.seq_item_tell: i for i, record in enumerate(records)}


def index_of(offset):
    return None if offset == 0 else index_at[offset]


next_of = [index_of(r.OffsetOfTheNextDirectoryRecord) for r in records]
lower_of = [index_of(r.OffsetOfReferencedLowerLevelDirectoryEntity) for r in records]
first = index_of(ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity)
last = index_of(ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity)
ds.DirectoryRecordSequence = Sequence([records[i] for i in order])
if "implicit" in options:
    ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = True, True
if "no-group-length" in options:
    del ds.file_meta.FileMetaInformationGroupLength


def save(position):
    def offset(index):
        return 0 if index is None else position[index]

    for i, record in enumerate(records):
        record.OffsetOfTheNextDirectoryRecord = offset(next_of[i])
        record.OffsetOfReferencedLowerLevelDirectoryEntity = offset(lower_of[i])
    ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity = offset(first)
    ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity = offset(last)
    ds.save_as(path, write_like_original=True)


# The offsets keep their length: a first save gives every item its position.
save([0] * len(records))
position = [0] * len(records)
for i, item in zip(order, pydicom.dcmread(path).DirectoryRecordSequence):
    position[i] = item.seq_item_tell
save(position)
print(" ".join(records[i].DirectoryRecordType for i in order))
