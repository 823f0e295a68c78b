#!/usr/bin/python3
"""Regenerates bench/patient_list/RESULTS.md: the patient list on the
100,000-image store of bench/store/make_store.py (1,000 patients), with the
method of bench/common/harness.py.

- entry: from the scene's entry to the end of the first frame that draws the
  filled table (patient_list_bench entry, in-process), beside the sqlite3
  shell running the same statements as the patients query (the patient
  list, then per patient its series and its three counts: 4,001 statements,
  the patient ids written into them) on its own copy of the store, a whole
  process. Cold on both sides: every repeat starts a fresh process on a
  fresh copy of the store file, taken out of the page cache before the start
  (posix_fadvise, the file alone: dropping the whole cache needs root and
  the machine is shared).
- fling: the 95th-percentile frame time while the table is flung from its
  first row to its last with injected touches, beside the 95th percentile of
  the frames of the same scene at rest taken between the flings, both in one
  process (the ratio taken within each repeat).

Run under an X server, from the build's root:

  xvfb-run -a -s "-screen 0 1280x1024x24" bench/patient_list/run_bench.py BUILD_DIR [repeats (7)]
"""
import os
import shutil
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

CT_SAMPLE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"

# From traced runs (PATIENT_LIST_BENCH_TRACE=1 and timing around the
# scene's entry and the store's worker), not from the figures above.
WHERE = """
Entry, from traced runs (warm file, one process each; not part of the figures): the scene's
first frame, which draws its layout for the first time, took about 190 ms; the patients query
ran meanwhile on the store's worker, about 120 ms in a process doing nothing else and up to
240 ms beside that first frame; putting the 1,000 answered rows into the table took about
18 ms in the frame that received them. The sqlite3 shell parses and plans each of the 4,001
statements (the store prepares its five once and keeps them) and writes out every answer.

Flinging: a flung frame costs what a standing frame costs (the mean ratio stays near 1): a
refilled row (its seven texts set, their glyphs laid out from the shared atlas) is small beside
drawing the window with the software renderer: timed in one run, the 998 rows refilled while the
table was flung end to end took 73 ms in all, 0.02 ms per flung frame (0.2 % of a frame). The
p95 ratio moves with the machine's load from round to round (1.00 and 1.04 in two runs of 7). In the program's own loop the standing table is not drawn at all (none of
the 120 frames), so a frame at rest costs well under a millisecond there; a flung frame is
drawn, as any moving picture is.
"""


def patient_statements(db_path):
    """The statements of the patients query with the patient ids in them, as
    the store's worker runs them on the indexed file."""
    db = sqlite3.connect(db_path)
    first = "select ID,patientIDHospital,name,birthday,sex,updateTime from patient order by updateTime desc"
    ids = [row[0] for row in db.execute(first)]
    db.close()
    lines = [first + ";"]
    for pid in ids:
        lines.append("select series.updateTime,series.studyDesc,path from patient,study,series where "
                     "patient.ID=study.patientID and study.ID=series.studyID and patient.ID=%d order by "
                     "series.updateTime;" % pid)
        lines.append("select count() from patient,study where patient.ID=study.patientID and patient.ID=%d;" % pid)
        lines.append("select count() from patient,study,series where patient.ID=study.patientID and "
                     "study.ID=series.studyID and patient.ID=%d;" % pid)
        lines.append("select count() from patient,study,series,image where patient.ID=study.patientID and "
                     "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=%d;" % pid)
    return "\n".join(lines) + "\n", len(lines)


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = os.path.join(build, "bench", "patient_list", "patient_list_bench")
    work = os.path.join(build, "bench", "patient_list", "data")
    shutil.rmtree(work, ignore_errors=True)
    master = os.path.join(work, "master")
    ours_home = os.path.join(work, "ours")
    peer_dir = os.path.join(work, "peer")
    os.makedirs(peer_dir)
    report = h.Report("Patient list on a 100,000-image store",
                      "xvfb-run -a -s \"-screen 0 1280x1024x24\" bench/patient_list/run_bench.py BUILD_DIR %d"
                      % repeats)

    # The store as make_store.py writes it, opened once by the store (which
    # adds its indexes), so that both sides read the same indexed file.
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "bench", "store", "make_store.py"),
                    os.path.join(master, "vo", "dicom"), CT_SAMPLE], check=True)
    h.run_process([program, "prepare", master])
    master_db = os.path.join(master, "vo", "dicom", "dicomDB")
    statements, count = patient_statements(master_db)
    script = os.path.join(work, "patients.sql")
    with open(script, "w") as f:
        f.write(statements)
    shutil.copytree(master, ours_home)
    ours_db = os.path.join(ours_home, "vo", "dicom", "dicomDB")
    peer_db = os.path.join(peer_dir, "dicomDB")

    def fresh_copy(path):
        def prepare():
            for suffix in ("", "-wal", "-shm", "-journal"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
            shutil.copyfile(master_db, path)
            h.evict([path])
        return prepare

    cores = "4,5"
    one_renderer = dict(os.environ, LP_NUM_THREADS="0")
    ours = h.Side("patient-list-entry", h.pinned([program, "entry", ours_home], cores), whole=False,
                  prepare=fresh_copy(ours_db), env=one_renderer)
    peer = h.Side("sqlite3", h.pinned(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, script], cores),
                  prepare=fresh_copy(peer_db), quiet=True)
    results = h.interleave([ours, peer], repeats)
    ratio = h.paired_ratios(results, ours.name, peer.name, "entry_s", "wall_s")
    print("entry, ours / sqlite3: %s" % h.cell(ratio, 2))
    report.target("entry to the first frame of the filled table, ours / sqlite3 shell, cold (target <= 1.0)",
                  h.cell(ratio, 2), ratio[0] <= 1.0)

    flinger = h.Side("patient-list-fling", h.pinned([program, "fling", ours_home], cores), whole=False,
                     env=one_renderer)
    flings = h.interleave([flinger], repeats)
    fling_ratio = h.figure(flings, flinger.name, "fling_rest_p95")
    print("fling p95 / rest p95: %s" % h.cell(fling_ratio, 2))
    report.target("95th-percentile frame time flung end to end / at rest (target <= 1.0)",
                  h.cell(fling_ratio, 2), fling_ratio[0] <= 1.0)

    report.table(
        "Entry, cold (seconds)",
        ["side", "entry (s)", "rows in the table (s)", "cpu (s)", "ours / sqlite3"],
        [["patient list", h.cell(h.figure(results, ours.name, "entry_s")),
          h.cell(h.figure(results, ours.name, "rows_s")), h.cell(h.figure(results, ours.name, "cpu_s")),
          h.cell(ratio, 2)],
         ["sqlite3 shell", h.cell(h.figure(results, peer.name, "wall_s")), "", 
          h.cell(h.figure(results, peer.name, "cpu_s")), ""]],
        note="Ours: from the switch to the patient list (the scene made before, as the program makes it "
             "before the switch; the window and the store opened before) to the end of the first frame "
             "drawn with all 1,000 rows in the table; \"rows in the table\": when the query's answer had "
             "filled it. The patients query is the store's: %d statements on its worker thread. Frames come "
             "at the program's interval (1/60 s) and are drawn by the software renderer. sqlite3: the whole "
             "process (its start included) running the same %d statements, the ids written in, its output "
             "thrown away. Before every repeat each side gets a fresh copy of the store file (%s MB, indexed), "
             "taken out of the page cache; cpu is the whole process's." % (
                 count, count, "%.0f" % (os.path.getsize(master_db) / 1e6)))
    def fl(key, digits=2):
        return h.cell(h.figure(flings, flinger.name, key), digits)

    def count(key):
        return "%d" % h.figure(flings, flinger.name, key)[0]

    report.table(
        "Frames flung and at rest (milliseconds of work per frame)",
        ["", "p50", "p95", "mean", "frames (drawn), median"],
        [["at rest", fl("rest_p50_ms"), fl("rest_p95_ms"), fl("rest_mean_ms"),
          "%s (%s)" % (count("rest_frames"), count("rest_drawn"))],
         ["flung", fl("fling_p50_ms"), fl("fling_p95_ms"), fl("fling_mean_ms"),
          "%s (%s)" % (count("fling_frames"), count("fling_drawn"))],
         ["flung / at rest", "", fl("fling_rest_p95"), fl("fling_rest_mean"), ""],
         ["at rest, the program's own loop", "", fl("idle_p95_ms"), "", "120 (%s)" % count("idle_drawn")]],
        note="A 1280 x 800 window, the table 600 x 720 with rows 105 high (105,000 points of rows). "
             "Flung: a drag of three frames, 432 points upwards, released; the list carries on with its "
             "inertia (at most 4,000 points a second, slowing by 1,000 a second) until it stands, then the "
             "next drag, until the last row shows (13 flings). At rest: 60 frames of the standing table "
             "before each fling and after the last, so that both kinds of frame are taken side by side under "
             "the machine's load. A frame's time is the engine's work for it (update, layout, refilled rows, "
             "drawing), the idle time to the next frame left out. Both run with the fixed frame time of "
             "frame-stepping, with which the engine draws every frame: the rest figure is the cost of "
             "drawing the standing picture. The last row: 120 frames at rest with real frame times, as the "
             "program's loop runs them, where a frame that would draw the picture already on screen is not "
             "drawn (its p95 is that of the frames left undrawn when nearly all are).")
    report.section("Where the time went", WHERE)
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "entry: in-process for ours, the whole process for the peer, interleaved and rotated, cold; "
                 "fling: in-process, both figures in one run. On cores %s, %d repeats each; our side with one "
                 "software-renderer thread (LP_NUM_THREADS=0)." % (cores, repeats))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
