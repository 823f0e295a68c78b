#!/usr/bin/env bash
# Runs voxelry_bench (two workers, then the default pool) and VTK's CPU
# ray-cast mapper on the same phantom, both pinned to cores 0 and 1, and
# prints the time ratios voxelry / VTK.
#   usage: bash scripts/install-deps.sh --bench   (python3-vtk9, xvfb)
#          bash bench/voxelry/run_compare.sh BUILD_DIR   (built with -DORVEXA_BUILD_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder}"
bench="$build/$(cd "$build" && find . -name voxelry_bench -type f | head -1)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bench" --dump-raw="$tmp/phantom.raw"
VOXELRY_THREADS=2 taskset -c 0,1 "$bench" --benchmark_format=csv > "$tmp/vox2.csv" 2>/dev/null
VOXELRY_THREADS= taskset -c 0,1 "$bench" --benchmark_format=csv > "$tmp/vox1.csv" 2>/dev/null
xvfb-run -a taskset -c 0,1 /usr/bin/python3 "$here/compare_vtk.py" "$tmp/phantom.raw" | tee "$tmp/vtk.txt"
/usr/bin/python3 - "$tmp" <<'PY'
import csv, sys
d = sys.argv[1]
vtk = {}
for line in open(f"{d}/vtk.txt"):
    w = line.split()
    vtk[(w[1], "first")] = float(w[3]); vtk[(w[1], "final")] = float(w[6])
def load(path):
    rows = {}
    lines = [l for l in open(path) if l.startswith("name") or l.startswith('"BM_')]
    for r in csv.DictReader(lines):
        rows[r["name"]] = (float(r["real_time"]), r["label"])
    return rows
names = ["bone", "bone_shaded", "soft", "soft_shaded", "mip"]
for workers, path in (("2 workers", "vox2.csv"), ("default pool", "vox1.csv")):
    rows = load(f"{d}/{path}")
    print(f"-- voxelry, {workers} (ms; ratio to VTK with 2 threads)")
    for name, (ms, label) in rows.items():
        kind = "first" if "FirstPicture" in name else "final"
        preset = label.split()[0]
        lod = label.split()[-1] if "lod" in label else ""
        ref = vtk.get((preset, kind)) if (kind == "first" or lod == "0.1") else None
        ratio = f"  ratio {ms / 1000 / ref:.2f}" if ref else ""
        print(f"{kind:5} {label:22} {ms:9.1f} ms{ratio}")
PY
