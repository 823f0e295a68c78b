#!/usr/bin/python3
"""Writes a copy of a DICOM file that names its patient, the visit and the
staff everywhere a record of a hospital may: demographic, visit and staff
attributes at the top level, and the patient's name, ID, birth date and
contacts and the staff inside sequences (a content item, two levels deep, and
the request's attributes).

usage: identified_file.py source target

Prints the identifying values written, one a line: none of them may be left
in an anonymised copy.
"""
import sys

import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

source, target = sys.argv[1:3]
ds = pydicom.dcmread(source)
values = []


def put(item, tag, vr, value):
    item.add_new(tag, vr, value)
    values.append(value)


ds.PatientName = "Doe^Jane"
ds.PatientID = "MRN-778899"
ds.PatientBirthDate = "19700131"
values += ["Doe^Jane", "MRN-778899", "19700131"]
put(ds, 0x00102154, "SH", "+44 20 7946 0000")
put(ds, 0x00101005, "PN", "Smith^Jane")
put(ds, 0x00101060, "PN", "Brown^Mary")
put(ds, 0x00101090, "LO", "Shelf 12 / record 4411")
put(ds, 0x00380010, "LO", "ADM-5544")
put(ds, 0x00380300, "LO", "Ward 7 bed 3")
put(ds, 0x00081048, "PN", "Who^Doctor")
put(ds, 0x00321032, "PN", "Strange^Stephen")
put(ds, 0x00081060, "PN", "House^Gregory")
put(ds, 0x00081040, "LO", "Radiology St Elsewhere")
put(ds, 0x00080092, "ST", "1 Referrer Lane")
put(ds, 0x00080094, "SH", "+44 20 7946 0101")

# A content item naming the patient, with another one inside it.
inner = Dataset()
put(inner, 0x00100010, "PN", "Doe^Jane^Inner")
put(inner, 0x00100020, "LO", "INNER-4242")
outer = Dataset()
outer.ValueType = "CONTAINER"
put(outer, 0x00100010, "PN", "Doe^Jane^Content")
put(outer, 0x00100020, "LO", "CONTENT-1234")
put(outer, 0x00100030, "DA", "19700228")
put(outer, 0x00102154, "SH", "+44 20 7946 0202")
outer.ContentSequence = Sequence([inner])
ds.ContentSequence = Sequence([outer])

# The request, with its requesting physician and the order's enterer.
request = Dataset()
request.RequestedProcedureID = "RP-1"
put(request, 0x00321032, "PN", "Requesting^Nested")
put(request, 0x00402008, "PN", "Enterer^Nested")
put(request, 0x00402010, "SH", "+44 20 7946 0303")
ds.RequestAttributesSequence = Sequence([request])

ds.save_as(target)
print("\n".join(values))
