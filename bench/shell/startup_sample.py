#!/usr/bin/python3
"""One side of bench/shell: starts a program with a fresh HOME and writable
folder, stamps each line it writes with the monotonic clock as the line
arrives, and prints the start-up phases as "name seconds" lines, seconds from
the spawn; then, after IDLE_S seconds at rest, its resident memory:

  startup_sample.py program|floor PATH IDLE_S

"program" is the viewer (its start-up log lines, up to "first scene drawn"),
"floor" the minimal GLFW program (its "first_frame_s" line). Both are stamped
the same way, on arrival. Prints "first_frame_s", for the viewer also the
phases and "first_frame_less_delay_s" (the splash's fixed 2.0 s taken out),
and "rss_mb" (VmRSS from /proc/PID/status after the rest). The program is
then stopped with SIGTERM (its orderly stop)."""
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SPLASH_DELAY_S = 2.0

# Log lines of the viewer that end a phase, in the order they come.
PHASES = [
    ("window_s", "orvexa: window "),
    ("splash_shown_s", "orvexa: splash shown"),
    ("tables_loaded_s", "orvexa: start-up: text and configuration tables loaded"),
    ("data_service_s", "orvexa: data service on store port"),
    ("scene_built_s", "orvexa: start-up: first scene built"),
    ("splash_replaced_s", "orvexa: start-up: splash replaced by the first scene"),
    ("first_frame_s", "orvexa: first scene drawn"),
]


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def main():
    kind, program, idle = sys.argv[1], os.path.abspath(sys.argv[2]), float(sys.argv[3])
    home = tempfile.mkdtemp(prefix="orvexa-start-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_CACHE_HOME": home + "/.cache",
                "XDG_DATA_HOME": home + "/.local/share", "ORVEXA_WRITABLE_PATH": home + "/w",
                "ORVEXA_SERVER_URL": "http://127.0.0.1:9", "LANG": "C"})
    args = [program] + (["%g" % idle] if kind == "floor" else [])
    spawned = time.monotonic()
    env["BENCH_SPAWN_MONOTONIC"] = "%.9f" % spawned
    proc = subprocess.Popen(args, env=env, cwd=os.path.dirname(program), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    seen = {}
    end_mark = "first_frame_s" if kind == "floor" else PHASES[-1][1]
    try:
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        pending = b""
        deadline = spawned + 120
        done = False
        while not done and time.monotonic() < deadline:
            # A build without the drawn line: the frame after the scene change.
            if "splash_replaced_s" in seen and time.monotonic() - spawned > seen["splash_replaced_s"] + 3:
                seen["first_frame_s"] = seen["splash_replaced_s"]
                print("no drawn line: first_frame_s is the scene change")
                break
            if not sel.select(timeout=1.0):
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            at = time.monotonic() - spawned
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                line = raw.decode("utf-8", "replace")
                if kind == "floor":
                    if line.startswith("first_frame_s"):
                        seen["first_frame_s"] = at
                        done = True
                    continue
                for name, mark in PHASES:
                    if name not in seen and line.startswith(mark):
                        seen[name] = at
                        done = done or mark == end_mark
        if "first_frame_s" not in seen:
            raise SystemExit("%s: no first frame within 120 s" % program)
        # Keep the pipe drained while the program rests.
        until = time.monotonic() + idle
        while time.monotonic() < until:
            if sel.select(timeout=max(0.0, until - time.monotonic())):
                if not os.read(proc.stdout.fileno(), 65536):
                    break
        rss = resident_mb(proc.pid)
        for name, _mark in ([("first_frame_s", "")] if kind == "floor" else PHASES):
            if name in seen:
                print("%s %.4f" % (name, seen[name]))
        if kind != "floor":
            print("first_frame_less_delay_s %.4f" % (seen["first_frame_s"] - SPLASH_DELAY_S))
        print("rss_mb %.1f" % rss)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
