#!/usr/bin/python3
"""Regenerates bench/imaging_render/RESULTS.md: the engine-thread time of one
finger move in probe mode over the axial cell of the "mpr" layout (the
display-mode manager as the viewer lays it out: axial, sagittal and coronal
cells of a 512 x 512 x 512 volume, linked), where each move sends the probed
point to the linked cells, which cut their slices again through it, with the
method of bench/common/harness.py. No independent program runs this path, so
there is no peer: the figures are set against the 2 ms target and a 33-ms
frame. With perf installed, one more run of the two-core command is profiled
(the engine thread's samples during the timed moves only) and its heaviest
functions are listed.

usage: run_bench.py BUILD_DIR [repeats (5)] [moves per process (300)] [cores (0,1)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the runs need
xvfb-run (Mesa's llvmpipe, limited to two threads).
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

FRAME_MS = 1000.0 / 30
TARGET_MS = 2.0


def profile(command, env, build, top=15):
    """The heaviest functions of the engine thread during the timed moves of
    one run (perf's samples, self time), as table rows, with the samples of
    the engine thread and of the program's helper threads; ([], 0, 0)
    without perf."""
    perf = shutil.which("perf")
    if not perf:
        return [], 0, 0
    scratch = tempfile.mkdtemp(prefix="hover_profile_", dir=build)
    fifo = os.path.join(scratch, "ctl")
    data = os.path.join(scratch, "perf.data")
    os.mkfifo(fifo)
    try:
        run_env = dict(env, PERF_CTL_FIFO=fifo)
        subprocess.run([perf, "record", "-q", "-F", "2999", "-D", "-1", "--control", "fifo:" + fifo,
                        "-o", data, "--"] + command, env=run_env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The engine thread is the program's main thread (its thread id is
        # the process id); its helper threads carry the program's name too,
        # llvmpipe's threads their own.
        threads = {}
        listing = subprocess.run([perf, "script", "-i", data, "-F", "pid,tid,comm"], capture_output=True,
                                 text=True, check=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) >= 2 and "/" in parts[-1] and parts[0].startswith("imaging_render"):
                pid, tid = parts[-1].split("/")
                threads[(pid, tid)] = threads.get((pid, tid), 0) + 1
            elif len(parts) >= 3 and parts[0].startswith("imaging_render"):
                threads[(parts[1], parts[2])] = threads.get((parts[1], parts[2]), 0) + 1
        main_samples = sum(n for (pid, tid), n in threads.items() if pid == tid)
        helper_samples = sum(n for (pid, tid), n in threads.items() if pid != tid)
        main_tid = next((tid for (pid, tid) in threads if pid == tid), None)
        if main_tid is None:
            return [], 0, 0
        report = subprocess.run([perf, "report", "-i", data, "--stdio", "--no-children", "--tid", main_tid,
                                 "--percentage", "relative", "--sort", "symbol", "--percent-limit", "1"],
                                capture_output=True, text=True, check=True).stdout
    except (subprocess.CalledProcessError, OSError):
        return [], 0, 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    rows = []
    for line in report.splitlines():
        parts = line.split()
        if len(parts) < 3 or not parts[0].endswith("%") or line.lstrip().startswith("#"):
            continue
        symbol = " ".join(parts[2:])
        # perf adds its IPC columns ("-  -") after the symbol.
        while symbol.endswith(" -"):
            symbol = symbol[:-2].rstrip()
        rows.append([parts[0], "`%s`" % symbol[:110].replace("|", "\\|")])
        if len(rows) == top:
            break
    return rows, main_samples, helper_samples


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    moves = sys.argv[3] if len(sys.argv) > 3 else "300"
    two = sys.argv[4] if len(sys.argv) > 4 else "0,1"
    one = two.split(",")[0]
    run = os.path.join(build, "bench", "imaging_render", "imaging_render_hover_run")
    gl_env = dict(os.environ, LP_NUM_THREADS="2")
    report = h.Report("Render window benchmark: hovering in probe mode over the \"mpr\" layout",
                      "bench/imaging_render/run_bench.py BUILD_DIR %d %s %s" % (repeats, moves, two))
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", run, "1024", "768", moves]
    sides = [
        h.Side("two-cores", h.pinned(command, two), whole=False, env=gl_env),
        h.Side("one-core", h.pinned(command, one), whole=False, env=gl_env),
    ]
    results = h.interleave(sides, repeats)
    added2 = h.figure(results, "two-cores", "added_cpu_ms")
    added1 = h.figure(results, "one-core", "added_cpu_ms")
    move2 = h.figure(results, "two-cores", "move_cpu_ms")
    held = added2[0] <= TARGET_MS
    report.target("engine-thread time a move adds on the \"mpr\" layout (handling, traffic, the linked cells' "
                  "slices cut again) on two cores within 2 ms",
                  "%s ms, %s %% of a 33-ms frame" % (h.cell(added2), h.cell(tuple(v / FRAME_MS * 100
                                                                                  for v in added2), 1)), held)
    report.target("the same on one core (no target of its own)", "%s ms" % h.cell(added1), None)
    report.target("of which the move's handling and one delivery step, before drawing, on two cores (no target "
                  "of its own)", "%s ms" % h.cell(move2), None)
    move_wall2 = h.figure(results, "two-cores", "move_wall_ms")
    report.target("the move's handling and one delivery step in wall time, the engine thread's waits for the "
                  "plane cut's helper threads included, on two cores within 2 ms", "%s ms" % h.cell(move_wall2),
                  move_wall2[0] <= TARGET_MS)
    runs = [r for side in results.values() for r in side]
    path_ok = all(r.get("cells") == 3 and r.get("hovered_type") == 1 and r.get("sync_per_move", 0) >= 1 and
                  r.get("planes_per_move", 0) >= 1.5 for r in runs)
    planes = h.stats([r.get("planes_per_move", float("nan")) for r in runs])
    syncs = h.stats([r.get("sync_per_move", float("nan")) for r in runs])
    rows = []
    for key, label in [("added_cpu_ms", "a move's added engine-thread CPU (frame with a move - frame without)"),
                       ("move_cpu_ms", "move: interactor and one delivery step (engine-thread CPU)"),
                       ("move_wall_ms", "move: interactor and one delivery step (wall time, waits for helper "
                                        "threads included)"),
                       ("draw_cpu_ms", "drawing a frame with a move, the new slices' textures loaded "
                                       "(engine-thread CPU)"),
                       ("frame_cpu_ms", "whole frame with a move (engine-thread CPU)"),
                       ("idle_cpu_ms", "a frame without a move (engine-thread CPU)"),
                       ("frame_wall_ms", "whole frame with a move, wall time, finished with glFinish")]:
        rows.append([label, h.cell(h.figure(results, "two-cores", key)), h.cell(h.figure(results, "one-core", key))])
    report.table(
        "Hovering, 1024 x 768, the \"mpr\" layout of a 512 x 512 x 512 volume",
        ["figure (ms per move)", "two cores", "one core"], rows,
        note="imaging_render_hover_run: the engine's offscreen GL mode under xvfb-run (Mesa llvmpipe on two "
             "threads), one display-mode manager (appManager) filling the frame with the \"mpr\" layout of a "
             "512 x 512 x 512 signed 16-bit volume at 0.5 mm: the axial, sagittal and coronal cells, linked, "
             "each with its image actor, overlay and reference lines, as the viewer scene's area holds them. "
             "The axial cell is focused, its tool is the probe (9041, as the tool panel sends it), and it "
             "gets one finger move per frame along a circle. The probed point (9105) goes from the cell "
             "through its browser and the area to the linked cells, which move their planes through it and "
             "cut their new slices there (in the delivery step); their image nodes load the new slices' "
             "textures when next drawn. The target figure is therefore the whole frame's engine-thread CPU time "
             "(CLOCK_THREAD_CPUTIME_ID) with a move less that of a frame without one, so drawing that a "
             "frame does anyway is not counted and llvmpipe's own threads are not in it. The delivery step "
             "is run by hand once per frame where the engine runs it on its schedule. Every repeat ran the "
             "whole path (three cells, the hovered one axial, the point delivered and linked planes moved "
             "each move): %s; 9105 deliveries per move %s, linked planes moved per move %s."
             % ("yes" if path_ok else "**no**", h.cell(syncs, 2), h.cell(planes, 2)))
    profile_rows, main_samples, helper_samples = profile(h.pinned(command, two), gl_env, build)
    if profile_rows:
        shown = sum(float(r[0].rstrip("%")) for r in profile_rows)
        profile_rows.append(["%.2f%%" % max(0.0, 100 - shown), "the rest, each function under 1 %"])
        report.table("Where the engine thread's time goes while hovering (profile)",
                     ["share of the engine thread's samples", "function"], profile_rows,
                     note="One more run of the two-core command under perf record (2999 samples per second, "
                          "sampling on for the %s timed moves and their frames only); self time per function "
                          "on the engine thread, the heaviest first, as shares of its %d samples. The program's "
                          "helper threads (the plane cut split across threads) took %d samples more in the same "
                          "time, which the engine thread waits for (in the move's wall time, not in its CPU "
                          "time)." % (moves, main_samples, helper_samples))
    else:
        report.section("Profile", "perf was not available; no profile in this run.")
    report.section("The target",
                   "A move on the \"mpr\" layout adds %s ms to the engine thread on two cores: the 2 ms target "
                   "%s.%s %s" % (h.fmt(added2[0]), "holds" if held else "is missed",
                              "" if held else " The gap is %s ms; the profile above shows where it goes%s."
                              % (h.fmt(added2[0] - TARGET_MS),
                                 (": the heaviest function, %s, takes %s of the engine thread's samples"
                                  % (profile_rows[0][1], profile_rows[0][0])) if profile_rows else ""),
                              "The plane filters split a cut over the cores the process may run on (two here: "
                              "the engine thread and one kept helper thread, which sleeps between moves and "
                              "takes ranges of the cut once it is awake; on one core the engine thread cuts "
                              "alone). A sagittal plane of this volume reads one cache line for each of its "
                              "512 x 512 pixels."))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process: each repeat is one process, interleaved and rotated (on cores %s, and on core %s "
                 "alone), %d repeats each; each process times %s moves after 20 warm-up moves, then as many "
                 "frames without a move. No independent peer exists for this path." % (two, one, repeats, moves))


if __name__ == "__main__":
    main()
