# Times the store's statements with Python's sqlite3: the type-0 patient list,
# the type-1 studies of patient 1 and the lookup of one received file.
# Usage: python_side.py DBFILE REPEATS. Prints "name seconds-per-run" lines:
# the median of the repeats.
import sqlite3
import statistics
import sys
import time

db = sqlite3.connect(sys.argv[1])
repeats = int(sys.argv[2])


def patients():
    for (pid,) in db.execute("select ID from patient order by updateTime desc").fetchall():
        db.execute("select series.updateTime,series.studyDesc,path from patient,study,series where "
                   "patient.ID=study.patientID and study.ID=series.studyID and patient.ID=? order by "
                   "series.updateTime", (pid,)).fetchall()
        db.execute("select count() from patient,study where patient.ID=study.patientID and patient.ID=?",
                   (pid,)).fetchall()
        db.execute("select count() from patient,study,series where patient.ID=study.patientID and "
                   "study.ID=series.studyID and patient.ID=?", (pid,)).fetchall()
        db.execute("select count() from patient,study,series,image where patient.ID=study.patientID and "
                   "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=?", (pid,)).fetchall()


def studies():
    for (sid,) in [(r[0],) for r in db.execute(
            "select study.ID from study,patient where study.patientID =patient.ID and patientID=? order by "
            "study.updateTime desc", (1,)).fetchall()]:
        for row in db.execute("select series.ID from study,series where study.ID=series.studyID and study.ID=?",
                              (sid,)).fetchall():
            db.execute("select image.ID,imageUID,file from series,image where image.seriesID=series.ID and "
                       "series.ID=?", (row[0],)).fetchall()


def lookup():
    db.execute("select ID,updateTime from patient where name=? and patientIDHospital=?", ("P^500", "ID500")).fetchall()
    db.execute("select ID from study where studyUID=? and patientID=?", ("1.2.500.1", 500)).fetchall()
    db.execute("select ID from series where seriesUID=? and studyID=?", ("1.3.500.1.2", 1000)).fetchall()
    db.execute("select ID from image where imageUID=? and seriesID=?", ("1.4.500.1.2.3", 4998)).fetchall()


# A lookup is short: each repeat times 100 of them.
for name, fn, inner in (("patients", patients, 1), ("studies", studies, 1), ("lookup", lookup, 100)):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(inner):
            fn()
        times.append((time.perf_counter() - start) / inner)
    print(name, statistics.median(times))
