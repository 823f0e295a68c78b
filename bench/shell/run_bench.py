#!/usr/bin/python3
"""Regenerates bench/shell/RESULTS.md: the program's start-up, from the
process's spawn to the first frame of its first scene (the patient list, an
empty store, a fresh HOME and writable folder), and its resident memory after
10 s at rest, beside the least GLFW program that shows a picture
(tests/shell's shell_glfw_floor, bench/shell/glfw_floor.c: a window of the
program's size and context attributes, one shader, one texture, one quad),
with the method of bench/common/harness.py: interleaved repeats, one process
per repeat, every process pinned to the same cores for both sides (2-7, or
those given with --cores). Both sides' times are stamped the same way, by
the sampler, as their lines arrive. The program's figure leaves out the
splash's fixed 2.0 s delay.

Run under an X server of its own and a private network namespace, from
anywhere:

  unshare -n sh -c 'ip link set lo up; tests/support/own_x.sh bench/shell/run_bench.py [--cores LIST]
      BUILD_DIR [repeats (5)] [EARLIER_PROGRAM]'

--cores takes a taskset list (e.g. 0-5) for a machine whose other cores are
busy; RESULTS.md names the cores used.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

CORES = "2-7"
IDLE_S = "10"
START_TARGET = 1.5
MEMORY_TARGET_MB = 80.0

WHERE = os.path.join(HERE, "WHERE.md")


def main():
    args = sys.argv[1:]
    cores = CORES
    if len(args) >= 2 and args[0] == "--cores":
        cores = args[1]
        args = args[2:]
    if not args:
        raise SystemExit(__doc__)
    build = os.path.abspath(args[0])
    repeats = int(args[1]) if len(args) > 1 else 5
    earlier = os.path.abspath(args[2]) if len(args) > 2 else ""
    program = os.path.join(build, "shell", "orvexa")
    floor = os.path.join(build, "tests", "shell", "shell_glfw_floor")
    sample = os.path.join(HERE, "startup_sample.py")

    def side(name, kind, path):
        return h.Side(name, h.pinned(["/usr/bin/python3", sample, kind, path, IDLE_S], cores), whole=False)

    sides = [side("ours", "program", program), side("floor", "floor", floor)]
    if earlier:
        sides.append(side("earlier", "program", earlier))
    report = h.Report("Start-up and idle memory of the program", "bench/shell/run_bench.py BUILD_DIR")
    results = h.interleave(sides, repeats)

    start = h.paired_ratios(results, "ours", "floor", "first_frame_less_delay_s", "first_frame_s")
    report.target("first frame from the spawn, the splash's fixed 2.0 s left out, at most %.1f times the floor's"
                  % START_TARGET, "ratio " + h.cell(start), start[0] <= START_TARGET)
    rss = h.figure(results, "ours", "rss_mb")
    report.target("resident memory after %s s idle at most %.0f MB" % (IDLE_S, MEMORY_TARGET_MB),
                  h.cell(rss, 1) + " MB", rss[0] <= MEMORY_TARGET_MB)
    above = h.stats([a["rss_mb"] - b["rss_mb"] for a, b in zip(results["ours"], results["floor"])])
    report.target("resident memory above the floor's (the GL driver's share taken out)", h.cell(above, 1) + " MB",
                  None)
    if earlier:
        was = h.paired_ratios(results, "ours", "earlier", "first_frame_less_delay_s")
        report.target("start-up against the earlier build", "ratio " + h.cell(was), None)
        mem = h.paired_ratios(results, "ours", "earlier", "rss_mb")
        report.target("resident memory against the earlier build", "ratio " + h.cell(mem), None)

    phases = [("window_s", "window made, sprite sheets loaded"), ("splash_shown_s", "splash entered"),
              ("tables_loaded_s", "deferred start-up: tables loaded"),
              ("data_service_s", "data service started"), ("scene_built_s", "patient list built"),
              ("splash_replaced_s", "splash replaced"), ("first_frame_s", "first frame of the patient list"),
              ("first_frame_less_delay_s", "the same less the fixed 2.0 s"), ("rss_mb", "VmRSS after the rest, MB")]
    names = [s.name for s in sides]
    rows = []
    for key, what in phases:
        row = [what]
        for name in names:
            key_here = key
            if name == "floor":
                if key not in ("first_frame_s", "first_frame_less_delay_s", "rss_mb"):
                    row.append("")
                    continue
                key_here = "first_frame_s" if key == "first_frame_less_delay_s" else key
            row.append(h.cell(h.figure(results, name, key_here), 1 if key == "rss_mb" else 3))
        rows.append(row)
    report.table("Phases, seconds from the spawn", ["phase"] + names, rows,
                 note="Program: %s; floor: %s%s. Each cell: median (fastest to slowest) of the repeats."
                      % (program, floor, "; earlier build: " + earlier if earlier else ""))
    if os.path.exists(WHERE):
        with open(WHERE) as f:
            report.section("Where the time and the memory go", f.read())
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "%d interleaved repeats per side, one process each, pinned to cores %s; times stamped by the "
                 "sampler (bench/shell/startup_sample.py) as each side's lines arrive; memory is VmRSS from "
                 "/proc/PID/status after %s s at rest; the ratio is ours / floor within each round." %
                 (repeats, cores, IDLE_S))


if __name__ == "__main__":
    main()
