#!/usr/bin/python3
"""Regenerates bench/idle_cpu/RESULTS.md: the CPU the program uses at rest on
its first scene (the patient list, empty store, fresh HOME), with the frame
loop's idle wait (ours) beside the same binary with the wait switched off
(VIEWKIT_IDLE_WAIT=0: the loop wakes at every frame interval, as it did
before), with the method of bench/common/harness.py. Each repeat is one
process per side, started, left to settle, then sampled from /proc over a
window of rest; the sides run interleaved and the ratio is taken repeat by
repeat.

Run under an X server, from anywhere:

  xvfb-run -a -s "-screen 0 1280x1024x24" bench/idle_cpu/run_bench.py BUILD_DIR [repeats (5)] [window s (10)]
      [EARLIER_PROGRAM]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SETTLE_S = "30"

# From traced runs (per-thread CPU from /proc/PID/task and the threads'
# stacks under gdb, ASan build, 30 s after start), not from the figures.
WHERE = """
At rest the frame loop runs about 4 frames a second (the patient list's frames at rest are all
skipped: nothing on screen changes, no action runs, nothing is queued for the engine thread; the
idle wait is capped at 0.25 s), where it ran every frame interval (30 a second on this
17-inch-or-less screen, 60 on larger ones). The LAN datagram receiver and the picture loader, which
woke every 20 ms and 50 ms, now sleep until there is work; the earlier build's figures include them.
What remains at rest is mostly the engine thread's capped wake-ups.
"""


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    window = sys.argv[3] if len(sys.argv) > 3 else "10"
    # An earlier build of the program (before the idle wait and the quiet
    # LAN receiver), run as it was: the old program the target is against.
    earlier = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else ""
    program = os.path.join(build, "shell", "orvexa")
    sample = os.path.join(HERE, "idle_sample.py")
    sides = [
        h.Side("idle wait", ["/usr/bin/python3", sample, program, "1", SETTLE_S, window], whole=False),
        h.Side("every frame", ["/usr/bin/python3", sample, program, "0", SETTLE_S, window], whole=False),
    ]
    if earlier:
        sides.append(h.Side("earlier build", ["/usr/bin/python3", sample, earlier, "1", SETTLE_S, window],
                            whole=False))
    report = h.Report("Idle CPU of the program at rest", "bench/idle_cpu/run_bench.py BUILD_DIR")
    results = h.interleave(sides, repeats)
    rows = []
    ratios = {}
    for key, what in (("idle_cpu_pct", "whole process"), ("engine_cpu_pct", "engine thread")):
        ours = h.figure(results, "idle wait", key)
        old = h.figure(results, "every frame", key)
        ratios[key] = h.paired_ratios(results, "idle wait", "every frame", key)
        row = [what, h.cell(ours), h.cell(old), h.cell(ratios[key])]
        if earlier:
            row += [h.cell(h.figure(results, "earlier build", key)),
                    h.cell(h.paired_ratios(results, "idle wait", "earlier build", key))]
        rows.append(row)
    if earlier:
        for key, what in (("idle_cpu_pct", "whole process"), ("engine_cpu_pct", "engine thread")):
            ratios["earlier_" + key] = h.paired_ratios(results, "idle wait", "earlier build", key)
        report.target("idle CPU of the process at most 0.3 of the earlier build's",
                      "ratio " + h.cell(ratios["earlier_idle_cpu_pct"]), ratios["earlier_idle_cpu_pct"][0] <= 0.3)
    report.target("idle CPU of the process at most 0.3 of the loop that wakes every frame",
                  "ratio " + h.cell(ratios["idle_cpu_pct"]), ratios["idle_cpu_pct"][0] <= 0.3)
    report.target("the engine thread (frame loop) alone", "ratio " + h.cell(ratios["engine_cpu_pct"]),
                  ratios["engine_cpu_pct"][0] <= 0.3)
    report.table("Idle CPU, %% of one core over %s s of rest" % window,
                 ["threads", "idle wait (ours)", "every frame interval (before)", "ratio ours / before"] +
                 (["earlier build", "ratio ours / earlier"] if earlier else []), rows,
                 note="Program: %s (the build it was run on)%s. The patient list of an empty store; nothing "
                      "touched during the window." % (program, "; earlier build: " + earlier if earlier else ""))
    report.section("Where the rest goes", WHERE)
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "%d interleaved repeats per side, one process each; %s s to settle, then user + system CPU "
                 "from /proc/PID/stat over the window; the ratio is ours / before within each round." %
                 (repeats, SETTLE_S))


if __name__ == "__main__":
    main()
