#!/usr/bin/python3
"""Regenerates bench/usage_stats/RESULTS.md: recording 10,000 usage events
with the statistics recorder, beside the sqlite3 shell inserting the same
rows into a copy of the same new "statDB", one insert statement each, in one
process, with the method of bench/common/harness.py.

- Ours: usage_stats_bench times in-process from the first event until every
  row is in the file (the recorder writes on its worker), and the engine
  thread's time inside the record calls with the longest call.
- The shell: the whole process on a script of 10,000 inserts, with its
  start-up (the same on a script of one select) reported apart and taken
  off.
Target: ours at most 1.0 of the shell's time; the engine thread's record
calls are shown beside it (they never wait for the database).

Run from the source root with a Release build (tests and benchmarks on):

  bench/usage_stats/run_bench.py BUILD_DIR [repeats (5)]
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

COUNT = 10000
CODES = [3, 19, 5, 7, 8, 15, 6, 4]


def shell_script(path):
    """The same rows as usage_stats_bench, one autocommitted insert each."""
    lines = []
    for i in range(COUNT):
        code = CODES[i % len(CODES)]
        value = str(i % 500 + 1) if code == 19 else ""
        lines.append("insert into stat(type,statTime,value) values (%d,'2026-12-13 10:00:00','%s');"
                     % (code + 30000, value))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def build_kind(build):
    """The build type and sanitizer of the build folder, from its cache."""
    found = {"CMAKE_BUILD_TYPE": "?", "ORVEXA_SANITIZE": ""}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name = line.split(":", 1)[0]
                if name in found:
                    found[name] = line.strip().split("=", 1)[1]
    except OSError:
        pass
    return found["CMAKE_BUILD_TYPE"] + (" with sanitizer " + found["ORVEXA_SANITIZE"] if found["ORVEXA_SANITIZE"] else "")


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "usage_stats", "usage_stats_bench")
    work = os.path.join(build, "bench", "usage_stats", "data")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        base = os.path.join(work, "base") + "/"
        subprocess.run([program, "prepare", base], check=True, capture_output=True)
        base_db = os.path.join(base, "vo", "stat", "statDB")
        ours_dir = os.path.join(work, "ours") + "/"
        peer_db = os.path.join(work, "peer.db")
        script, empty = os.path.join(work, "insert.sql"), os.path.join(work, "empty.sql")
        shell_script(script)
        with open(empty, "w") as f:
            f.write("select 1;\n")

        def fresh_ours():
            shutil.rmtree(ours_dir, ignore_errors=True)
            os.makedirs(os.path.join(ours_dir, "vo", "stat"))
            shutil.copy(base_db, os.path.join(ours_dir, "vo", "stat"))
            h.warm([ours_dir, program])

        def fresh_peer():
            shutil.copy(base_db, peer_db)
            h.warm([peer_db, script])

        core = "6"
        ours = h.Side("ours", h.pinned([program, "record", ours_dir, str(COUNT)], core), whole=False,
                      prepare=fresh_ours)
        shell = h.Side("sqlite3", h.pinned(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, script], core),
                       prepare=fresh_peer, quiet=True)
        start = h.Side("sqlite3 start-up", h.pinned(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, empty], core),
                       prepare=fresh_peer, quiet=True)
        report = h.Report("Recording usage events", "bench/usage_stats/run_bench.py BUILD_DIR %d" % repeats)
        results = h.interleave([ours, shell, start], repeats)

        # Both sides end with the same rows (times aside).
        fresh_peer()
        subprocess.run(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, script], check=True, capture_output=True)
        check = "select count(*),sum(type),sum(length(value)) from stat;"
        ours_rows = subprocess.run(["sqlite3", os.path.join(ours_dir, "vo", "stat", "statDB"), check], check=True,
                                   capture_output=True, text=True).stdout
        peer_rows = subprocess.run(["sqlite3", peer_db, check], check=True, capture_output=True, text=True).stdout
        if ours_rows != peer_rows:
            raise RuntimeError("the two databases differ: %r / %r" % (ours_rows, peer_rows))

        startup = h.figure(results, "sqlite3 start-up", "wall_s")[0]
        ratio = h.stats([a["total_s"] / (b["wall_s"] - startup) for a, b in zip(results["ours"], results["sqlite3"])])
        report.target("10,000 events into the file, ours / sqlite3 shell (start-up taken off), target <= 1.0",
                      h.cell(ratio, 3), ratio[0] <= 1.0)
        report.target("engine thread's time in the record calls (s)", h.cell(h.figure(results, "ours", "record_s")),
                      None)
        report.target("longest record call (us)", h.cell(h.figure(results, "ours", "record_max_us"), 1), None)
        report.table("Figures (seconds)", ["side", "figure", "median (fastest to slowest)"], [
            ["ours", "first event to every row in the file (in-process)", h.cell(h.figure(results, "ours", "total_s"))],
            ["ours", "engine thread inside record (in-process)", h.cell(h.figure(results, "ours", "record_s"))],
            ["ours", "whole process", h.cell(h.figure(results, "ours", "wall_s"))],
            ["sqlite3", "whole process", h.cell(h.figure(results, "sqlite3", "wall_s"))],
            ["sqlite3", "start-up (one select)", h.cell(h.figure(results, "sqlite3 start-up", "wall_s"))],
        ], note="%d events; both files end with %s (rows, type sum, value bytes)." % (
            COUNT, ours_rows.strip()))
        report.write(os.path.join(HERE, "RESULTS.md"),
                     "%s build; interleaved and rotated, %d repeats, each side on core %s, warm (the file copy and the "
                     "script read just before), on disk under the build folder. Ours in-process (the worker "
                     "writes what is queued in one transaction per wake-up); the shell as a whole process, "
                     "every insert its own transaction, as a program that writes each event when it happens."
                     % (build_kind(build), repeats, core))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
