#!/usr/bin/env bash
# Twenty preset thumbnails of one CT series: ours (vr_thumbnails_bench, two
# renderer workers) and VTK's CPU ray-cast mapper (vtk_thumbnails.py, two
# threads), both pinned to cores 0 and 1, interleaved repeat by repeat;
# prints each side's seconds and the ratio ours / VTK per repeat and as the
# median. Target: 20 thumbnails within 5 s and no slower than VTK.
#   usage: bash scripts/install-deps.sh --bench   (python3-vtk9, xvfb)
#          bash bench/imaging_volume/run_bench.sh BUILD_DIR [repeats (3)]
#          (BUILD_DIR configured with -DORVEXA_BUILD_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder}"
repeats="${2:-3}"
find_exe() { (cd "$build" && find . -name "$1" -type f -perm -u+x | head -1); }
voxelry="$build/$(find_exe voxelry_bench)"
ours="$build/$(find_exe vr_thumbnails_bench)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$voxelry" --dump-raw="$tmp/phantom.raw"
mkdir -p "$tmp/out"
for r in $(seq 1 "$repeats"); do
  VOXELRY_THREADS=2 taskset -c 0,1 "$ours" "$tmp/phantom.raw" "$tmp/out" 1 | tee -a "$tmp/ours.txt"
  xvfb-run -a taskset -c 0,1 /usr/bin/python3 "$here/vtk_thumbnails.py" "$tmp/phantom.raw" 1 | tee -a "$tmp/vtk.txt"
done
/usr/bin/python3 - "$tmp" <<'PY'
import statistics, sys
d = sys.argv[1]
ours = [float(l.split()[1]) for l in open(f"{d}/ours.txt") if l.startswith("ours_s")]
vtk = [float(l.split()[1]) for l in open(f"{d}/vtk.txt") if l.startswith("vtk_s")]
ratios = [o / v for o, v in zip(ours, vtk)]
for i, (o, v, r) in enumerate(zip(ours, vtk, ratios)):
    print(f"repeat {i + 1}: ours {o:.3f} s, VTK {v:.3f} s, ours / VTK {r:.2f}")
print(f"median: ours {statistics.median(ours):.3f} s, VTK {statistics.median(vtk):.3f} s, "
      f"ours / VTK {statistics.median(ratios):.2f}")
print("targets: 20 thumbnails within 5 s: %s; no slower than VTK: %s" % (
    "yes" if statistics.median(ours) <= 5 else "no", "yes" if statistics.median(ratios) <= 1 else "no"))
PY
