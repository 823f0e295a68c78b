"""Writes a DICOM file of blank 8-bit grey frames in JPEG 2000 (lossless):
one code stream per frame, hand-made: one tile grid, no wavelet levels, one
layer, and every packet empty, so each stream is a few bytes whatever the
image size (its samples decode to 128); a comment segment pads a stream to a
given length; WRITTEN tiles of the grid only, when given.

  j2k_blank.py OUT COLUMNS ROWS TILE FRAMES STREAM_BYTES [WRITTEN]
"""
import struct
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEG2000Lossless


def segment(marker, body):
    return struct.pack(">HH", marker, len(body) + 2) + body


def code_stream(columns, rows, tile, length, written=None):
    siz = struct.pack(">HIIIIIIIIHBBB", 0, columns, rows, 0, 0, tile, tile, 0, 0, 1, 7, 1, 1)
    cod = struct.pack(">BBHBBBBBB", 0, 0, 1, 0, 0, 4, 4, 0, 1)  # LRCP, 1 layer, 0 levels, 64x64 blocks, 5-3
    qcd = bytes([0x40, 9 << 3])  # no quantisation, one sub-band
    head = b"\xff\x4f" + segment(0xFF51, siz) + segment(0xFF52, cod) + segment(0xFF5C, qcd)
    tiles = b""
    across, down = -(-columns // tile), -(-rows // tile)
    for index in range(across * down if written is None else written):
        data = b"\x00"  # one empty packet
        tiles += segment(0xFF90, struct.pack(">HIBB", index, 12 + 2 + len(data), 0, 1)) + b"\xff\x93" + data
    short = length - (len(head) + len(tiles) + 2)
    if short > 0:
        head += segment(0xFF64, struct.pack(">H", 1) + b" " * max(short - 6, 0))
    return head + tiles + b"\xff\xd9"


def main():
    out, columns, rows, tile, frames, length = sys.argv[1], *map(int, sys.argv[2:7])
    written = int(sys.argv[7]) if len(sys.argv) > 7 else None
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.1125.62.2." + "%d.%d.%d.%d" % (columns, rows, tile, frames)
    ds.PatientName = "Blank^J2K"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = encapsulate([code_stream(columns, rows, tile, length, written) for _ in range(frames)])
    ds["PixelData"].VR = "OB"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = JPEG2000Lossless
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(out, write_like_original=False)


if __name__ == "__main__":
    main()
