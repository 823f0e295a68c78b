#!/bin/bash
# Runs a test program under an X server of its own (1280x1024, 96 DPI).
. "$(dirname "$0")/../support/private_x.sh"
with_x_server 1280x1024 96 "$@"
