#!/usr/bin/env bash
# Compiles every source file of the program on its own, syntax only, with
# the compiler and options of scripts/run.sh's build (GCC, Release, no
# tests). The test builds are unity builds: a source file that uses a class
# whose header only another file of its batch includes compiles there and
# fails in the program's own build. Prints the failures; exits 1 on any.
#   scripts/check-sources.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
dir=build/sources-check
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORVEXA_BUILD_TESTS=OFF -DORVEXA_BUILD_BENCH=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
# One command per line: the build's own, with -fsyntax-only in place of the
# object it writes. Sources generated in the build folder are left out.
/usr/bin/python3 - "$dir/compile_commands.json" "$PWD" > "$dir/commands.txt" <<'EOF'
import json, shlex, sys
root = sys.argv[2].rstrip("/") + "/"
for entry in json.load(open(sys.argv[1])):
    if not entry["file"].startswith(root) or entry["file"].startswith(root + "build/"):
        continue
    words, out, skip = shlex.split(entry["command"]), [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif not word.startswith("-O"):
            out.append(word)
    print("cd %s && %s -fsyntax-only" % (shlex.quote(entry["directory"]), " ".join(shlex.quote(w) for w in out)))
EOF
count=$(wc -l < "$dir/commands.txt")
if [ "$count" -lt 100 ]; then
  echo "check-sources.sh: only $count sources found in $dir/compile_commands.json"
  exit 1
fi
failed=0
tr '\n' '\0' < "$dir/commands.txt" | xargs -0 -P"$jobs" -I{} bash -c '{}' > "$dir/errors.txt" 2>&1 || failed=1
if [ "$failed" = 1 ] || grep -q "error:" "$dir/errors.txt"; then
  echo "check-sources.sh: a source file does not compile on its own:"
  grep -B2 -A3 "error:" "$dir/errors.txt" | head -n 60
  exit 1
fi
echo "check-sources.sh: $count sources compile on their own"
