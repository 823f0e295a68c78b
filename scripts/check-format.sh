#!/usr/bin/env bash
# Fails when a C++ file of the program written since the format file came in
# does not follow .clang-format (scanbridge follows its own). Tests and
# benchmarks are left to their authors. Lists the files that differ; the fix
# is `clang-format -i FILE...`.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: not a git work tree, nothing checked"; exit 0
fi
since=$(git log --diff-filter=A --format=%H -- .clang-format | tail -1)
if [ -z "$since" ]; then
  echo "check-format: the history does not reach the format file, nothing checked"; exit 0
fi
mapfile -t files < <(git log --diff-filter=A --name-only --format= "$since"..HEAD |
  grep -E '\.(c|cpp|h)$' | grep -vE '^(tests|bench)/' | sort -u)
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
# One run over all of them; each file that differs is named in its messages.
mapfile -t bad < <(clang-format --dry-run --Werror "${existing[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ "${#bad[@]}" -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) do not follow .clang-format:"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: ${#existing[@]} files follow .clang-format"
