#!/usr/bin/python3
"""Writes palette colour images into a folder: 8-bit indices with 16-bit
table entries, 16-bit indices whose tables start at index 100 (values below
and past them), 8-bit entries packed two to a word over two frames, and one
without its green table.

usage: palette_images.py folder
"""
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def palette(folder, name, bits, shape, entries, first, entry_bits, values, green=True):
    frames, rows, columns = shape
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.6.1"  # ultrasound
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.PatientName = "Palette^Test"
    ds.PatientID = "PAL"
    ds.Modality = "US"
    ds.Rows = rows
    ds.Columns = columns
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ramp = np.arange(entries)
    tables = {"Red": ramp * 7 % 256, "Green": 255 - ramp % 256, "Blue": ramp * 13 % 256}
    for colour, table in tables.items():
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries % 65536, first, entry_bits])
        if colour == "Green" and not green:
            continue
        if entry_bits == 16:
            data = (table.astype(np.uint16) * 257).astype("<u2").tobytes()
        else:
            data = table.astype(np.uint8).tobytes()
        setattr(ds, colour + "PaletteColorLookupTableData", data + b"\0" * (len(data) % 2))
    dtype = "<u1" if bits == 8 else "<u2"
    ds.PixelData = np.asarray(values).astype(dtype).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(f"{folder}/{name}.dcm")


def write_all(folder):
    rng = np.random.default_rng(7)
    palette(folder, "pal8_lut16", 8, (1, 48, 64), 256, 0, 16, rng.integers(0, 256, 48 * 64))
    palette(folder, "pal16_first", 16, (1, 40, 30), 1024, 100, 16, rng.integers(0, 1400, 40 * 30))
    palette(folder, "pal8_lut8", 8, (2, 32, 32), 256, 0, 8, rng.integers(0, 256, 2 * 32 * 32))
    palette(folder, "pal8_nogreen", 8, (1, 16, 16), 256, 0, 16, rng.integers(0, 256, 16 * 16), green=False)


if __name__ == "__main__":
    write_all(sys.argv[1])
