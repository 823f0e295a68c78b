#!/usr/bin/env bash
# Makes res/dingdong.wav: two soft chimes (E6 then C6), 16-bit mono 22.05 kHz.
set -euo pipefail
cd "$(dirname "$0")/.."
sox -n -r 22050 -b 16 -c 1 /tmp/orvexa-ding.wav synth 0.35 sine 1318.5 fade q 0.005 0.35 0.3 vol 0.5
sox -n -r 22050 -b 16 -c 1 /tmp/orvexa-dong.wav synth 0.55 sine 1046.5 fade q 0.005 0.55 0.5 vol 0.5
sox /tmp/orvexa-ding.wav /tmp/orvexa-dong.wav res/dingdong.wav
rm -f /tmp/orvexa-ding.wav /tmp/orvexa-dong.wav
