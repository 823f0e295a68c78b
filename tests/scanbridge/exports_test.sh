#!/usr/bin/env bash
# The shared library shows exactly its eight C exports, nothing of the toolkit
# or of C++.
set -euo pipefail
lib="$1"
expected="AddToDCMDir
BeginSVRSCP
EncBWMRToDcm
GetMyWorkList
GetPrintParam
PrintImageToServer
StoreToServer
TermSVRSCP"
text=$(nm -D --defined-only "$lib" | awk '$2=="T"{print $3}' | grep -v -x -e _init -e _fini | sort)
if [ "$text" != "$expected" ]; then
  echo "exported functions differ:"; diff <(echo "$expected") <(echo "$text") || true
  exit 1
fi
# No other defined dynamic symbol at all (data, weak C++ inline code, ...).
others=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -x -e _init -e _fini | sort)
if [ "$others" != "$expected" ]; then
  echo "unexpected visible symbols:"; diff <(echo "$expected") <(echo "$others") || true
  exit 1
fi
echo "exports ok"
