#!/usr/bin/env bash
# A cloud page's test: a private network namespace (in_netns.sh) holding an X
# server of its own (the pages put share links on the X clipboard). The
# server starts inside the namespace, where the test reaches its sockets.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../nsui_capture/in_netns.sh" "$here/../support/own_x.sh" "$@"
