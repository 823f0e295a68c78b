#!/usr/bin/env bash
# A cloud page's test: an X server of its own (the pages put share links on
# the X clipboard) and a private network namespace (in_netns.sh).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../support/own_x.sh" "$here/../nsui_capture/in_netns.sh" "$@"
