#!/usr/bin/env bash
# Writes the seed corpus of scanbridge_dicomdir_fuzz into
# tests/fuzz/corpus/scanbridge_dicomdir/. Each
# seed is a role byte (0: the rest is the DICOMDIR, 1: the file to add to a
# new DICOMDIR, 2: the file to add to an existing one) followed by a file.
# Usage: make-seeds.sh SBHOST   (the built sbhost, for DICOMDIRs it writes)
set -euo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/scanbridge_dicomdir"
tests="$(cd "$here/.." && pwd)"
mkdir -p "$out"
work="$(mktemp -d /tmp/sb-seeds-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
bash "$tests/scanbridge/fixtures/make-fixtures.sh" "$work" > /dev/null 2>&1
/usr/bin/python3 "$tests/scanbridge/hostile.py" make "$work"
seed() {  # role byte, file, seed name
  { printf "\\x$1"; cat "$2"; } > "$out/$3"
}
mkdir -p one two
cp mr.dcm one/a.dcm
"$SBHOST" adddir one/DICOMDIR one/a.dcm | grep -qx "result=1"
cp mr.dcm mr2.dcm two/
"$SBHOST" adddir two/DICOMDIR two/mr.dcm | grep -qx "result=1"
"$SBHOST" adddir two/DICOMDIR two/mr2.dcm | grep -qx "result=1"
seed 00 one/DICOMDIR dicomdir-one-image
seed 00 two/DICOMDIR dicomdir-two-images
seed 01 mr.dcm add-mr-to-new
seed 02 mr2.dcm add-mr2-to-existing
seed 01 mr-padded.dcm add-padded
seed 02 throw.dcm add-throwing-record
seed 01 ycc422.dcm add-ycc422
# A nest just past the limit, small enough to mutate.
/usr/bin/python3 -c "
import sys; sys.path.insert(0, '$tests/scanbridge')
import hostile
body = hostile.image_head(b'1.2.3.9.70', False) + hostile.nested_explicit(70)
open('$work/deep70.dcm', 'wb').write(hostile.part10(b'1.2.3.9.70', body))
"
seed 01 deep70.dcm add-nested-70
seed 00 deep70.dcm dicomdir-nested-70
