#!/usr/bin/python3
"""Regenerates bench/imaging_image_actor/RESULTS.md: the image actor on both
paths (a slice step and a window change through the actor, on a 512 x 512 x
400 signed 16-bit volume), the shader node's frame time filling 1024 x 768 and
1920 x 1080, and the processor window mapping of one 512 x 512 slice into
the texture the node shows against VTK's vtkImageMapToWindowLevelColors, the
texels of both compared one by one, with the method of
bench/common/harness.py.

The shader node's frame is also set against a plain 16-fetch bicubic pass
(one RGBA8 texture, no window, no colour table) drawn over the same area in
the same process, frame by frame in turn with it: the ratio of the two
holds across the machine's load where the milliseconds do not.

usage: run_bench.py BUILD_DIR [repeats (5)] [updates per process (100)] [cores (0,1)]
BUILD_DIR is a Release build with -DORVEXA_BUILD_BENCH=ON; the peer needs
`bash scripts/install-deps.sh --bench` (python3-vtk9); the GL runs need
xvfb-run (Mesa's llvmpipe, limited to two threads). cores names the two
cores of the two-core runs (the one-core runs take the first).
"""
import os
import shutil
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    updates = sys.argv[3] if len(sys.argv) > 3 else "100"
    two = sys.argv[4] if len(sys.argv) > 4 else "0,1"
    one = two.split(",")[0]
    ours = os.path.join(build, "bench", "imaging_image_actor", "imaging_image_actor_window_run")
    gpu = os.path.join(build, "bench", "imaging_image_actor", "imaging_image_actor_gpu_run")
    peer = os.path.join(HERE, "window_peer.py")
    # llvmpipe renders on as many threads as it is told; two, as the cores.
    gl_env = dict(os.environ, LP_NUM_THREADS="2")
    report = h.Report("Image actor benchmark: slice step, window change, window mapping against VTK",
                      "bench/imaging_image_actor/run_bench.py BUILD_DIR %d %s %s" % (repeats, updates, two))
    # On disk beside the build, not tmpfs.
    scratch = tempfile.mkdtemp(prefix="image_actor_texels_", dir=build)
    ours_texels_file = os.path.join(scratch, "ours.rgb")
    vtk_texels_file = os.path.join(scratch, "vtk.rgb")
    sides = [
        h.Side("ours-1", h.pinned([ours, updates, ours_texels_file], one), whole=False),
        h.Side("vtk-1", h.pinned(["/usr/bin/python3", peer, updates, vtk_texels_file], one), whole=False),
        h.Side("ours-2", h.pinned([ours, updates], two), whole=False),
        h.Side("gl-1024", h.pinned(["xvfb-run", "-a", gpu, "1024", "768", updates], two), whole=False,
               env=gl_env),
        h.Side("gl-1920", h.pinned(["xvfb-run", "-a", gpu, "1920", "1080", updates], two), whole=False,
               env=gl_env),
    ]
    results = h.interleave(sides, repeats)
    ratio = h.paired_ratios(results, "ours-1", "vtk-1", "map_ms")
    ratio_fixed = h.paired_ratios(results, "ours-1", "vtk-1", "map_fixed_ms")
    # What was drawn, texel by texel: the node's texture against VTK's output
    # (the last repeat of each; every repeat maps the same slice).
    ours_texels = np.fromfile(ours_texels_file, dtype=np.uint8).astype(np.int16)
    vtk_texels = np.fromfile(vtk_texels_file, dtype=np.uint8).astype(np.int16)
    shutil.rmtree(scratch, ignore_errors=True)
    same_size = ours_texels.size == vtk_texels.size == 512 * 512 * 3
    diff = np.abs(ours_texels - vtk_texels) if same_size else np.array([255])
    off_by_more = int((diff > 1).sum())
    max_diff = int(diff.max())
    sums = {side: {r["checksum"] for r in results[side]} for side in ("ours-1", "ours-2", "vtk-1")}
    ours_sum_read = len(sums["ours-1"] | sums["ours-2"]) == 1 and \
        next(iter(sums["ours-1"])) == float(ours_texels[0::3].sum())
    a, b = float(next(iter(sums["ours-1"]))), float(next(iter(sums["vtk-1"])))
    close = abs(a - b) <= 0.01 * max(a, b)
    drawn_ok = same_size and off_by_more == 0 and close and ours_sum_read
    textures_made = sum(int(r.get("textures_made", -1)) for side in ("ours-1", "ours-2") for r in results[side])
    step1 = h.figure(results, "ours-1", "step_ms")
    step2 = h.figure(results, "ours-2", "step_ms")
    window2 = h.figure(results, "ours-2", "window_ms")
    gl_step = h.figure(results, "gl-1024", "step_shader_ms")
    gl_step_cpu = h.figure(results, "gl-1024", "step_cpu_ms")
    gl_window = h.figure(results, "gl-1024", "window_shader_ms")
    gl_window_cpu = h.figure(results, "gl-1024", "window_cpu_ms")
    frame_1024 = h.figure(results, "gl-1024", "frame_ms")
    frame_1920 = h.figure(results, "gl-1920", "frame_ms")
    # The frame over the same process's frame with the node hidden: the
    # machine's load moves both alike, so this holds better across runs.
    over_empty = {side: h.stats([r.get("frame_ms", float("nan")) / r.get("empty_frame_ms", float("nan"))
                                 for r in results[side]]) for side in ("gl-1024", "gl-1920")}
    # The frame over the plain bicubic pass drawn in turn with it.
    over_reference = {side: h.stats([r.get("frame_ms", float("nan")) / r.get("reference_frame_ms", float("nan"))
                                     for r in results[side]]) for side in ("gl-1024", "gl-1920")}
    reference_1024 = h.figure(results, "gl-1024", "reference_frame_ms")
    gl_runs = results["gl-1024"] + results["gl-1920"]
    shader_ran = all(r.get("shader_ok") == 1 for r in gl_runs)
    rebuilds = sum(int(r.get("window_rebuilds", 1)) for r in gl_runs)
    report.target("slice step through the actor on two cores within 15 ms, shader path (texture upload)",
                  "%s ms" % h.cell(gl_step), gl_step[0] <= 15.0)
    report.target("slice step through the actor on two cores within 15 ms, processor path (GL upload)",
                  "%s ms" % h.cell(gl_step_cpu), gl_step_cpu[0] <= 15.0)
    report.target("slice step through the actor on two cores within 15 ms, processor path (no GL)",
                  "%s ms" % h.cell(step2), step2[0] <= 15.0)
    report.target("window change on the processor path on two cores within 2 ms (no GL)",
                  "%s ms" % h.cell(window2), window2[0] <= 2.0)
    report.target("window change on the processor path on two cores within 2 ms (GL upload)",
                  "%s ms" % h.cell(gl_window_cpu), gl_window_cpu[0] <= 2.0)
    report.target("window change on the shader path: uniforms only (no texture built in %d changes)"
                  % (len(gl_runs) * int(updates)),
                  "%d textures built; %s ms" % (rebuilds, h.cell(gl_window)), rebuilds == 0 and shader_ran)
    report.target("shader node frame filling 1024 x 768 on two cores within 16.7 ms",
                  "%s ms" % h.cell(frame_1024), frame_1024[0] <= 16.7 and shader_ran)
    report.target("plain 16-fetch bicubic pass filling 1024 x 768 on two cores, same processes (reference)",
                  "%s ms" % h.cell(reference_1024), None)
    report.target("shader node frame filling 1024 x 768 over the plain 16-fetch bicubic pass, same process "
                  "(16.7 / 11 = %s where the target was set)" % h.fmt(16.7 / 11, 2),
                  "%s x" % h.cell(over_reference["gl-1024"], 2), over_reference["gl-1024"][0] <= 16.7 / 11)
    report.target("shader node frame filling 1024 x 768 over the frame with the node hidden, same process",
                  "%s x" % h.cell(over_empty["gl-1024"], 2), None)
    report.target("shader node frame filling 1920 x 1080 on two cores (no target)",
                  "%s ms" % h.cell(frame_1920), None)
    report.target("processor window mapping of one slice as a window drag (new window, lookup, texels into "
                  "the shown texture) on one core, ratio to VTK single-thread (no target of its own; the window "
                  "change above carries the 2 ms target)", "%s x" % h.cell(ratio, 2), None)
    report.target("processor window mapping with the window unchanged on one core, ratio to VTK single-thread "
                  "(no target of its own)", "%s x" % h.cell(ratio_fixed, 2), None)
    report.target("the texels drawn by the node equal VTK's output within 1 grey level, texel by texel, and "
                  "the mapping filled the shown texture in place (no texture made)",
                  "%d texels off by more than 1, largest difference %d; %d textures made"
                  % (off_by_more, max_diff, textures_made), drawn_ok and textures_made == 0)
    report.table(
        "Processor path (512 x 512 x 400, int16; one 512 x 512 slice)",
        ["figure", "ours, 1 core (ms)", "ours, 2 cores (ms)", "VTK, 1 thread (ms)", "ratio 1 core",
         "grey sums within 1 %"],
        [["slice step", h.cell(step1), h.cell(step2), "", "", ""],
         ["window change", h.cell(h.figure(results, "ours-1", "window_ms")), h.cell(window2), "", "", ""],
         ["window mapping, window drag", h.cell(h.figure(results, "ours-1", "map_ms")),
          h.cell(h.figure(results, "ours-2", "map_ms")), h.cell(h.figure(results, "vtk-1", "map_ms")),
          h.cell(ratio, 2), "yes" if close else "**no**"],
         ["window mapping, window unchanged", h.cell(h.figure(results, "ours-1", "map_fixed_ms")),
          h.cell(h.figure(results, "ours-2", "map_fixed_ms")), h.cell(h.figure(results, "vtk-1", "map_fixed_ms")),
          h.cell(ratio_fixed, 2), "yes" if close else "**no**"]],
        note="A slice step is setSliceIndex on the actor followed by what the image node does at its next "
             "visit (the slice filter brought up to date, the RGB texture built through the window); a "
             "window change is setWindowLevel followed by the texture rebuild; the window mapping is, for "
             "a window drag, setWindowLevel with a new window (401 + i %% 50 / 40) and the node's refreshFrame, "
             "which rebuilds the 65536-entry lookup, maps every texel and fills the texture the node already "
             "shows (no texture is made), and, with the window unchanged, refreshFrame alone. The processes "
             "run without a GL context, where a texture keeps its texels in memory instead of uploading "
             "them. VTK maps the same slice with vtkImageMapToWindowLevelColors to RGB on one thread, "
             "SetWindow with the same windows then Update (a window drag), and Modified then Update (window "
             "unchanged); its interpreter start and imports are not in its figures. \"grey sums\" are the "
             "sums of the red bytes of what each side drew at 400 / 40: on our side read back from the "
             "shown texture's texels (and checked against the texel file), on VTK's from its output. Texel "
             "by texel at 400 / 40: %d of %d values differ by more than one grey level, the largest "
             "difference is %d." % (off_by_more, 512 * 512 * 3, max_diff))
    report.table(
        "Both paths with a GL context (two cores, llvmpipe on two threads)",
        ["figure", "frame 1024 x 768 (ms)", "frame 1920 x 1080 (ms)"],
        [["slice step, shader path", h.cell(gl_step), h.cell(h.figure(results, "gl-1920", "step_shader_ms"))],
         ["slice step, processor path", h.cell(gl_step_cpu), h.cell(h.figure(results, "gl-1920", "step_cpu_ms"))],
         ["window change, shader path", h.cell(gl_window),
          h.cell(h.figure(results, "gl-1920", "window_shader_ms"))],
         ["window change, processor path", h.cell(gl_window_cpu),
          h.cell(h.figure(results, "gl-1920", "window_cpu_ms"))],
         ["shader node frame", h.cell(frame_1024), h.cell(frame_1920)],
         ["plain 16-fetch bicubic frame (reference)", h.cell(reference_1024),
          h.cell(h.figure(results, "gl-1920", "reference_frame_ms"))],
         ["shader node frame / plain bicubic frame (x)", h.cell(over_reference["gl-1024"], 2),
          h.cell(over_reference["gl-1920"], 2)],
         ["frame with the node hidden", h.cell(h.figure(results, "gl-1024", "empty_frame_ms")),
          h.cell(h.figure(results, "gl-1920", "empty_frame_ms"))],
         ["shader node frame / frame with the node hidden (x)", h.cell(over_empty["gl-1024"], 2),
          h.cell(over_empty["gl-1920"], 2)]],
        note="imaging_image_actor_gpu_run: the engine's offscreen GL mode under xvfb-run (Mesa llvmpipe), "
             "one actor on each path in a render window as large as the frame. A slice step is "
             "setSliceIndex followed by the node's setSliceInfo (the 16-bit value texture, or the RGB "
             "texture through the window, built and uploaded) and glFinish; a window change on the shader "
             "path is setWindowLevel alone (the window reaches the fragment program as uniforms at the next "
             "draw, and the run counts the textures the node built meanwhile), on the processor path it "
             "is followed by the texture rebuild and upload. A frame is one engine frame drawn and "
             "finished with glFinish, timed by the wall clock, with the shader node magnified over the "
             "whole frame (Catmull-Rom sampling of the 4 x 4 values around each pixel, read as 8 RGBA8 texels "
             "that hold the bytes of a value and of its right-hand neighbour each, through the program "
             "variant of the linear window). The plain bicubic frame is the same frame drawn instead by a "
             "sprite of the slice's size and place with a textbook program: 16 nearest reads of an RGBA8 "
             "texture, Catmull-Rom weights, no window and no colour table. The frame with the node hidden "
             "is the engine's own cost of a frame in this mode (the clears and the render window's "
             "background), with nothing to sample. The three frames take turns within each process, and "
             "the ratios are taken within each process. Shader path ran without falling back in every "
             "repeat: %s." % ("yes" if shader_ran else "**no**"))
    held = frame_1024[0] <= 16.7
    empty_1024 = h.figure(results, "gl-1024", "empty_frame_ms")
    report.section("The frame target",
                   "The shader node's frame at 1024 x 768 %s 16.7 ms in this run: %s ms, %s times the plain "
                   "16-fetch bicubic pass (%s ms) and %s times the frame with the node hidden (%s ms) in the "
                   "same processes. The target was set where that bicubic pass measured about 11 ms, which "
                   "makes it a ratio of %s to the pass; the ratio %s here. llvmpipe renders both passes on "
                   "the two pinned cores, which the machine's other builds share (load average above): the "
                   "milliseconds follow that load, the ratio to the pass drawn in turn with the node much "
                   "less. Only llvmpipe is measured here; the slow-frame rule moves a node to the processor "
                   "path only after three consecutive frames above 0.3 s."
                   % ("holds" if held else "misses", h.fmt(frame_1024[0]), h.fmt(over_reference["gl-1024"][0], 2),
                      h.fmt(reference_1024[0]), h.fmt(over_empty["gl-1024"][0], 2), h.fmt(empty_1024[0]),
                      h.fmt(16.7 / 11, 2),
                      "holds" if over_reference["gl-1024"][0] <= 16.7 / 11 else "misses"))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: each repeat is one process per side, interleaved and rotated "
                 "(ours on core %s, VTK on core %s, ours on cores %s, ours with GL on cores %s at "
                 "1024 x 768 and at 1920 x 1080), %d repeats each; each process "
                 "times %s updates after building its data in memory."
                 % (one, one, two, two, repeats, updates))


if __name__ == "__main__":
    main()
