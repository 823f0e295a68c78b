#!/usr/bin/env bash
# Runs a command under an X server of its own. For tests that use the X
# clipboard: every client of one server shares it, and on the common server
# of a test run a test beside them would read or replace their text.
. "$(dirname "$0")/private_x.sh"
with_x_server 1280x1024 96 "$@"
