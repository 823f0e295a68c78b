#!/usr/bin/python3
"""Regenerates bench/voxelry/RESULTS.md: CPU volume rendering of the
512 x 512 x 400 phantom into 512 x 512 pictures by voxelry
(voxelry_bench --pictures) and by VTK's vtkFixedPointVolumeRayCastMapper
(compare_vtk.py --pictures), same voxels, transfer functions, camera and
sample distance, with the method of bench/common/harness.py; the pictures
of both are compared.

usage: run_bench.py BUILD_DIR DATA_DIR [repeats (5)] [timed presets (all five)]
Needs xvfb-run and python3-vtk9 (`bash scripts/install-deps.sh --bench`).
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

ALL = ["bone", "bone_shaded", "soft", "soft_shaded", "mip"]
# A pixel counts as different when one of its channels differs by more.
THRESHOLD = 32


def compare(ours_path, vtk_path):
    """Mean absolute difference over the RGB channels (0..255) and the share
    of pixels with a channel more than THRESHOLD apart. Ours (straight RGBA)
    is composited over black, as VTK's picture is on its black
    background; both have their rows bottom first."""
    o = np.fromfile(ours_path, dtype=np.uint8).reshape(512, 512, 4).astype(np.float64)
    ours = o[:, :, :3] * o[:, :, 3:4] / 255.0
    theirs = np.fromfile(vtk_path, dtype=np.uint8).reshape(512, 512, 3).astype(np.float64)
    d = np.abs(ours - theirs)
    return d.mean(), (d.max(axis=2) > THRESHOLD).mean(), ours.mean(), theirs.mean()


def main():
    build, data = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    timed = sys.argv[4] if len(sys.argv) > 4 else ",".join(ALL)
    bench = os.path.join(build, "bench", "voxelry", "voxelry_bench")
    peer = os.path.join(HERE, "compare_vtk.py")
    folder = os.path.join(data, "voxelry")
    os.makedirs(folder, exist_ok=True)
    phantom = os.path.join(folder, "phantom.raw")
    if not os.path.exists(phantom):
        h.run_process([bench, "--dump-raw=" + phantom])
    report = h.Report("Volume rendering benchmark: voxelry against vtkFixedPointVolumeRayCastMapper",
                      "bench/voxelry/run_bench.py BUILD_DIR DATA_DIR %d %s" % (repeats, timed))

    def ours(cores, threads, prefix, presets):
        env = dict(os.environ, VOXELRY_THREADS=str(threads))
        return h.pinned([bench, "--pictures=" + prefix, "--presets=" + presets], cores), env

    def vtk(cores, threads, prefix, presets):
        return ["xvfb-run", "-a"] + h.pinned(["/usr/bin/python3", peer, phantom, "--pictures", prefix,
                                              str(threads), presets], cores)

    scratch = os.path.join(folder, "t_")
    c1, e1 = ours("0", 1, scratch, timed)
    c2, e2 = ours("0,1", 2, scratch, timed)
    sides = [
        h.Side("ours-1", c1, whole=False, env=e1),
        h.Side("vtk-1", vtk("0", 1, scratch, timed), whole=False),
        h.Side("ours-2", c2, whole=False, env=e2),
        h.Side("vtk-2", vtk("0,1", 2, scratch, timed), whole=False),
    ]
    results = h.interleave(sides, repeats)
    rows = []
    for preset in timed.split(","):
        for kind in ("first", "final"):
            key = "%s_%s_s" % (preset, kind)
            one = h.paired_ratios(results, "ours-1", "vtk-1", key)
            two = h.paired_ratios(results, "ours-2", "vtk-2", key)
            rows.append([preset, kind, h.cell(h.figure(results, "ours-1", key)),
                         h.cell(h.figure(results, "vtk-1", key)), h.cell(one, 2),
                         h.cell(h.figure(results, "ours-2", key)), h.cell(h.figure(results, "vtk-2", key)),
                         h.cell(two, 2)])
            if kind == "first" and preset.endswith("_shaded"):
                # The gradients the shading needs are made for the first
                # shaded picture, on both sides.
                report.target("%s first picture (with the gradients), 1 core: ours / VTK" % preset,
                              "%s x" % h.cell(one, 2), None)
            if kind == "final":
                report.target("%s final picture, 2 threads: ours < 1.0x VTK" % preset, "%s x" % h.cell(two, 2),
                              two[0] < 1.0)
                report.target("%s final picture, 1 core: ours < 1.0x VTK" % preset, "%s x" % h.cell(one, 2),
                              one[0] < 1.0)
    report.table(
        "Render times (s), phantom 512 x 512 x 400 int16, 512 x 512 pictures",
        ["preset", "picture", "ours, 1 core", "VTK, 1 thread", "ratio 1 core", "ours, 2 threads",
         "VTK, 2 threads", "ratio 2 threads"],
        rows,
        note="\"first\": a new series' preprocessing and its first final-quality picture (for a shaded "
             "preset with the gradients, which both sides make for the first shaded picture: ours of the "
             "smoothed volume, VTK's of the voxels); \"final\": the "
             "median of five final-quality pictures after small camera turns. Both sides build the same "
             "voxels (ours by formula, VTK from ours written once as raw), with the same transfer "
             "functions, lighting coefficients, parallel camera and a sample distance of half the "
             "smallest spacing (VTK's automatic sample distances off). VTK's interpreter start and "
             "imports are not in its figures (median %s s). One core: VOXELRY_THREADS=1 and VTK's mapper "
             "on one thread, both on core 0; two threads: both on cores 0 and 1."
             % h.fmt(h.figure(results, "vtk-1", "import_s")[0], 2))

    # The pictures of every preset, once each side, in the same run.
    pictures = os.path.join(folder, "p_")
    c2, e2 = ours("0,1", 2, pictures + "ours_", ",".join(ALL))
    h.run_process(c2, env=e2)
    h.run_process(vtk("0,1", 2, pictures + "vtk_", ",".join(ALL)))
    picture_rows = []
    for preset in ALL:
        mad, share, mean_ours, mean_vtk = compare(pictures + "ours_" + preset + ".rgba",
                                                  pictures + "vtk_" + preset + ".rgb")
        picture_rows.append([preset, "%.2f" % mad, "%.1f %%" % (100 * share), "%.1f / %.1f" % (mean_ours, mean_vtk)])
        report.target("%s picture against VTK's: mean absolute difference (0..255)" % preset, "%.2f" % mad, None)
    report.table(
        "Pictures against VTK's",
        ["preset", "mean absolute difference (0..255)", "pixels differing by more than %d" % THRESHOLD,
         "mean level ours / VTK"],
        picture_rows,
        note="Each preset's final-quality picture at the first camera, ours composited over black (VTK's "
             "background), compared channel by channel: the mean absolute difference over all pixels and "
             "the three colour channels, and the share of pixels where a channel differs by more than %d. "
             "Sampling positions and gradient estimates differ between the two casters, so edges differ "
             "by a pixel; a large mean difference is a different picture, not a different edge. The "
             "unshaded presets agree; the shaded ones differ in two conventions, not in the lighting "
             "formula (the same ambient, diffuse and specular terms, a headlight, both sides of a surface "
             "lit). Inside homogeneous tissue, where the gradient vanishes, VTK's shading table "
             "(vtkEncodedGradientShader, whose zero-normal diffuse and specular intensities are 0 and "
             "which vtkFixedPointVolumeRayCastMapper does not expose) lights a sample with the ambient "
             "term alone, so its shaded soft-tissue picture, made mostly of such samples, is nearly "
             "black, while ours lights it as if it faced the light. VTK's normals are central "
             "differences of the voxels, which turn the voxel stairs of the curved rib and tube "
             "surfaces into stripes (most of the bone_shaded difference); ours are those of the "
             "smoothed volume. Pictures: DATA_DIR/voxelry/p_ours_<preset>.rgba and "
             "p_vtk_<preset>.rgb."
             % THRESHOLD)
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process on both sides: one process per side and repeat, interleaved and rotated (ours "
                 "on one core, VTK on one core, ours on two, VTK on two), %d repeats each over the presets "
                 "%s; the pictures of all five presets come from one further process per side in the same "
                 "run." % (repeats, timed))


if __name__ == "__main__":
    main()
