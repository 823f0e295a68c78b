#!/usr/bin/python3
"""Regenerates bench/imaging_render/RESULTS.md: the engine-thread time of one
finger move in probe mode over one of four render windows showing 512 x 512
slices (the overlay's point, the probed point sent on as a plane to all four
windows, their reference lines rebuilt), with the method of
bench/common/harness.py. No independent program runs this path, so there is
no peer: the figures are printed with their share of a 33-ms frame.

usage: run_bench.py BUILD_DIR [repeats (5)] [moves per process (300)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the runs need
xvfb-run (Mesa's llvmpipe, limited to two threads).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

FRAME_MS = 1000.0 / 30


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    moves = sys.argv[3] if len(sys.argv) > 3 else "300"
    run = os.path.join(build, "bench", "imaging_render", "imaging_render_hover_run")
    gl_env = dict(os.environ, LP_NUM_THREADS="2")
    report = h.Report("Render window benchmark: hovering in probe mode over four views",
                      "bench/imaging_render/run_bench.py BUILD_DIR %d %s" % (repeats, moves))
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", run, "1024", "768", moves]
    sides = [
        h.Side("two-cores", h.pinned(command, "0,1"), whole=False, env=gl_env),
        h.Side("one-core", h.pinned(command, "0"), whole=False, env=gl_env),
    ]
    results = h.interleave(sides, repeats)
    move2 = h.figure(results, "two-cores", "move_cpu_ms")
    move1 = h.figure(results, "one-core", "move_cpu_ms")
    share2 = tuple(v / FRAME_MS * 100 for v in move2)
    report.target("engine-thread time per move (handling and traffic, no drawing) on two cores within 2 ms",
                  "%s ms, %s %% of a 33-ms frame" % (h.cell(move2), h.cell(share2, 1)), move2[0] <= 2.0)
    report.target("the same on one core (no target)", "%s ms" % h.cell(move1), None)
    # The lines' hiding timer fires every half second whatever the moves do,
    # and the tick that follows it draws nothing: one frame in 30 rebuilds
    # no lines, hence 4 - 4/30 views per move.
    path_ok = all(r.get("sync_per_move") == 1 and r.get("plane_per_move") == 4 and
                  r.get("lines_per_move", 0) >= 3.8 and r.get("mouse_pos_per_move") == 1
                  for side in results.values() for r in side)
    rows = []
    for key, label in [("move_cpu_ms", "move: interactor and one delivery step (engine-thread CPU)"),
                       ("draw_cpu_ms", "drawing that frame (engine-thread CPU)"),
                       ("frame_wall_ms", "whole frame, wall time, finished with glFinish"),
                       ("idle_cpu_ms", "a frame without a move (engine-thread CPU)")]:
        rows.append([label, h.cell(h.figure(results, "two-cores", key)),
                     h.cell(h.figure(results, "one-core", key))])
    rows.append(["move share of a 33-ms frame (%)", h.cell(share2, 1),
                 h.cell(tuple(v / FRAME_MS * 100 for v in move1), 1)])
    report.table(
        "Hovering, 1024 x 768, four views of 512 x 512 slices",
        ["figure (ms per move)", "two cores", "one core"], rows,
        note="imaging_render_hover_run: the engine's offscreen GL mode under xvfb-run (Mesa llvmpipe on two "
             "threads), a 512 x 512 x 512 signed 16-bit volume shown axial, sagittal, coronal and axial in a "
             "2 x 2 layout, each view with its image actor, its overlay (probed point, slice, window, a "
             "patient line) and its reference lines. The top-left view's image interactor is in probe mode "
             "and gets one finger move per frame. A move is timed from the injected touch through one "
             "delivery step of the notification centre (run by hand where the engine runs it once per "
             "frame): the overlay follows the point (9090), the view answers the probed point (9105) as the "
             "viewer does by sending its plane through it to all four views (9107), and the views rebuild "
             "their lines at the frame tick (9113). The figure is the engine thread's CPU time "
             "(CLOCK_THREAD_CPUTIME_ID), so llvmpipe's own threads are not in it; drawing is shown "
             "beside it. Every repeat ran the whole path (one 9090, one 9105 and four 9107 per move, and "
             "the lines of all four views rebuilt but in the one frame of 30 that follows their half-second "
             "hiding timer): %s." % ("yes" if path_ok else "**no**"))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process: each repeat is one process, interleaved and rotated (on cores 0 and 1, and on "
                 "core 0 alone), %d repeats each; each process times %s moves after 20 warm-up moves. "
                 "No independent peer exists for this path." % (repeats, moves))


if __name__ == "__main__":
    main()
