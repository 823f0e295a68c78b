# Prints the identifying attributes of DICOM files, one "keyword<TAB>value"
# line each, with an empty line after each file. Usage: sample_tags.py FILE...
import sys
import pydicom

KEYWORDS = ["Modality", "StudyInstanceUID", "StudyID", "StudyDate", "StudyTime", "SeriesInstanceUID",
            "SeriesDate", "SeriesTime", "StudyDescription", "SeriesDescription", "SOPInstanceUID",
            "PatientName", "PatientID", "PatientBirthDate", "PatientSex", "InstanceNumber"]

for path in sys.argv[1:]:
    ds = pydicom.dcmread(path, force=True, stop_before_pixels=True)
    for keyword in KEYWORDS:
        value = ds.get(keyword, "")
        text = "" if value is None else str(value)
        print(keyword + "\t" + text.replace("\n", " ").replace("\t", " "))
    print()
