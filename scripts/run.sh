#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVEXA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
if [ -x build/release/shell/orvexa ]; then
  exec build/release/shell/orvexa "$@"
else
  echo "run: the libraries are built; the orvexa program itself is not part of this build yet."
fi
